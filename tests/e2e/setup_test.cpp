// The executable from the help text to the end of pattern entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using quorvendalis_test::file_exists;
using quorvendalis_test::make_temp_dir;
using quorvendalis_test::read_file;
using quorvendalis_test::run_program;
using quorvendalis_test::write_file;

const char kPatternNote[] =
    "Pattern(s) note: You may specify(four times) a main-pattern(case insensitive\n"
    "                 with wildcards '*' i.e. any character(s) or empty and '?'\n"
    "                 i.e. any character or empty) with three nested-patterns(case\n"
    "                 sensitive and unexact), all four connected with AND.\n"
    "                 Due to different line endings(CRLF in Windows; LF in UNIX)\n"
    "                 you must add a '?' wildcard in place of CR: for example in\n"
    "                 case of searching for '*.pdf' write '*.pdf?'.\n"
    "Pattern(s) example: Pattern1: *take? *it*\n"
    "                    Pattern1_NestedPattern1: you\n"
    "                    Possible hit: ... your reason is so taken by It.\n";

const char kHelpBody[] =
    "\n"
    "Usage1: Quorvendalis [-SA1|-SA2|-SA3|-SA4] filename\n"
    "        Decodes all files from a list(filename)\n"
    "        -SA1 : Brute_Force Search Algorithm\n"
    "        -SA2 : Quick_Boyer_Moore Search Algorithm\n"
    "        -SA3 : SMITH_Boyer_Moore Search Algorithm\n"
    "        -SA4 : Karp_Rabin Search Algorithm\n"
    "        Default is HORSPOOL_Boyer_Moore Search Algorithm\n"
    "Usage2: Quorvendalis [-d] [-f] [-h] [-r] [-1 to -9] [files...]\n"
    "        -d : decompress\n"
    "        -f : compress with Z_FILTERED\n"
    "        -h : compress with Z_HUFFMAN_ONLY\n"
    "        -r : compress with Z_RLE\n"
    "        -1 to -9 : compression level\n"
    "Example1: Quorvendalis Quorvendalis.lst\n"
    "Example2: Quorvendalis -SA2 Quorvendalis.lst\n"
    "Example3: Quorvendalis -f -6 Diverorozid.001.txt\n"
    "Example4: Quorvendalis -d Diverorozid.001.txt.gz\n"
    "Note1: Benchmark:\n"
    "       Quorvendalis(EN:30KB/clock, DE:90KB/clock) with two times faster\n"
    "       CPU-RAM subsystem than me one will easily give 175MB/s(in case of\n"
    "       59MB/s for NON-RAID 7200rpm HDDs burst read speed)!\n"
    "       But it is obvious that 29MB/s Encoded-data-decompressing is a real\n"
    "       BOMB(BULLET) and ZIPpy indeed! Greetings for ZLIB package community.\n"
    "       Me machine is: VIA KT880 chipset, AMD Barton(32bit; L1 Data: 64KB,\n"
    "       L1 Code: 64KB, L2: 512KB) 2600+(11.5x166MHz) with 2x166MHz FSB and\n"
    "       2x512MB dual channel 2x200MHz(3-3-3-8) RAM.\n"
    "Note2: Disastrous performance in case 128MB not fully physical!\n"
    "Note3: Matches(hits) are overwritten to Quorvendalis.hits.Pattern?.html files.\n"
    "Note4: Works both on UNIX(LF) and Windows(CRLF) text files.\n"
    "Note5: Never forget the importance of defragmented_AND_grouped files located at\n"
    "       fastest area of disk - first partition is faster than second one, etc.\n"
    "Note6: In ANSI, clock is defined as '#define CLOCKS_PER_SEC 1000'.\n"
    "Note7: Since Quorvendalis 13++:\n"
    "       - limits(just skip longer ones) lines to 960 chars; OTHERWISE: HUGE TIME\n"
    "         DELAYS due to recursive function;\n"
    "       - shows hits to console too; MORE VIVID;\n"
    "Note8: Since Quorvendalis 14:\n"
    "       - No deletion of input file after compressing/decompressing;\n"
    "Note9: During execution hitting a 'Esc' causes termination(i.e. skipping rest).\n"
    "\n";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(text.substr(start, lf - start));
  return lines;
}

// The help text is the first 58 lines of every search run.
std::string help_of(const std::string& out) {
  size_t pos = 0;
  for (int i = 0; i < 58 && pos != std::string::npos; ++i) pos = out.find('\n', pos) + 1;
  return out.substr(0, pos);
}

std::string header() { return quorvendalis_test::kHitFileHeader; }

std::string hit_file(const std::string& dir, int n) {
  return dir + "/Quorvendalis.hits.pattern" + std::to_string(n) + ".html";
}

TEST(Setup, HelpTextComesFirstInEverySearchRun) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "");
  auto r = run_program(dir, {"-SA2", "list.lst"}, "\n");
  EXPECT_EQ(r.status, 0);
  std::string help = help_of(r.out);
  std::vector<std::string> lines = lines_of(help);
  ASSERT_EQ(lines.size(), 58u);
  EXPECT_EQ(lines[0].rfind("Quorvendalis(Phrasewhisk)", 0), 0u);
  EXPECT_NE(lines[0].find("14+"), std::string::npos);
  EXPECT_NE(lines[1].find("zlib"), std::string::npos);
  EXPECT_EQ(help.substr(lines[0].size() + lines[1].size() + 2),
            std::string(kHelpBody) + kPatternNote + "\nHave a nice Quorvendalising.\n" + lines[55] +
                "\n" + lines[56] + "\n\n");
  EXPECT_EQ(lines[55].rfind("For contacts: ", 0), 0u);
  EXPECT_NE(lines[56].find("2026"), std::string::npos);

  // A failing run shows the help text too, and the same one.
  auto failed = run_program(dir, {"missing.lst"}, "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(help_of(failed.out), help);
}

TEST(Setup, SetUpLinesNoteAndPromptsInOrder) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "a.txt\nb.txt\n");  // 12 bytes
  auto r = run_program(dir, {"list.lst"}, "A\n\nB\n\n\n");
  std::string after = r.out.substr(help_of(r.out).size());
  EXPECT_EQ(after.rfind(std::string("Allocated memory for DEcoded file in MB: 96\n"
                                    "Size of input file with files for Quorvendalising: "
                                    "12\n") +
                            kPatternNote + "\n" +
                            "Input Pattern1(hit only 'Enter' to skip): "
                            "- Input Pattern1_NestedPattern1(hit only 'Enter' to skip): "
                            "Input Pattern2(hit only 'Enter' to skip): "
                            "- Input Pattern2_NestedPattern1(hit only 'Enter' to skip): "
                            "Input Pattern3(hit only 'Enter' to skip): ",
                        0),
            0u)
      << after;
}

TEST(Setup, AllFourHitFilesHoldTheirHeaders) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "");
  for (int n = 1; n <= 4; ++n) write_file(hit_file(dir, n), "old contents");
  auto r = run_program(dir, {"list.lst"}, "\n");
  EXPECT_EQ(r.status, 0);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(read_file(hit_file(dir, n)), header());
  }
}

TEST(Setup, MissingListTouchesNoHitFile) {
  std::string dir = make_temp_dir();
  write_file(hit_file(dir, 2), "earlier run");
  auto r = run_program(dir, {"-SA1", "nothere.lst"}, "");
  EXPECT_EQ(r.status, 1);
  std::string after = r.out.substr(help_of(r.out).size());
  EXPECT_EQ(after,
            "Allocated memory for DEcoded file in MB: 96\n"
            "Quorvendalis: Can't open nothere.lst file.\n");
  EXPECT_FALSE(file_exists(hit_file(dir, 1)));
  EXPECT_EQ(read_file(hit_file(dir, 2)), "earlier run");
}

TEST(Setup, HitFileThatCannotBeCreated) {
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    std::string dir = make_temp_dir();
    write_file(dir + "/list.lst", "");
    // A directory in the way of hit file N.
    ASSERT_EQ(mkdir(hit_file(dir, failing).c_str(), 0755), 0);
    auto r = run_program(dir, {"list.lst"}, "\n");
    EXPECT_EQ(r.status, 1);
    std::string want = "Quorvendalis: Can't open Quorvendalis.hits.pattern" +
                       std::to_string(failing) + ".html file.\n";
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    for (int n = 1; n < failing; ++n) EXPECT_EQ(read_file(hit_file(dir, n)), header());
    for (int n = failing + 1; n <= 4; ++n) EXPECT_FALSE(file_exists(hit_file(dir, n)));
  }
}

TEST(Setup, OverLongAnswerEndsTheRun) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "");
  auto r = run_program(dir, {"list.lst"}, std::string(300, 'x') + "\n\n");
  EXPECT_EQ(r.status, 1);
  std::string tail =
      "Input Pattern1(hit only 'Enter' to skip): "
      "Quorvendalis: Pattern longer than 256 characters refused.\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(read_file(hit_file(dir, 1)), header());
}

TEST(Setup, FileListFromAPipeIsMeasuredByReading) {
  std::string dir = make_temp_dir();
  std::string fifo = dir + "/list.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer blocks in open until the program opens the list.
  std::thread writer([&fifo] {
    FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    std::fputs("one.txt\ntwo.txt\n", f);
    std::fclose(f);
  });
  auto r = run_program(dir, {"-SA3", "list.fifo"}, "\n");
  writer.join();
  EXPECT_NE(r.out.find("Size of input file with files for Quorvendalising: 16\n"),
            std::string::npos);
  // The list was read, so its first name is looked for.
  EXPECT_NE(r.out.find("Quorvendalis: Can't open one.txt file.\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST(Setup, LostConsoleOutputIsNoSuccess) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "");
  auto r = quorvendalis_test::run_program_to(dir, {"list.lst"}, "\n", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string(quorvendalis_test::program_path()) + ": write error on standard output\n");
}

}  // namespace
