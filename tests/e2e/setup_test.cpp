// SPDX-License-Identifier: Zlib
// The executable from the help text to the end of pattern entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

using quorvendalis_test::file_exists;
using quorvendalis_test::golden;
using quorvendalis_test::make_temp_dir;
using quorvendalis_test::read_file;
using quorvendalis_test::run_program;
using quorvendalis_test::write_file;

// Text after the last line feed is dropped and empty lines are kept, so the indexes used below
// match the lines as printed.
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
  // Each pass moves pos just past the next line feed, so with 58 lines or more in out it ends as
  // the length of the first 58.
  for (int i = 0; i < 58 && pos != std::string::npos; ++i) pos = out.find('\n', pos) + 1;
  return out.substr(0, pos);
}

std::string header() { return quorvendalis_test::kHitFileHeader; }

// Where hit file n of a run in dir lies.
std::string hit_path(const std::string& dir, int n) {
  return dir + "/" + quorvendalis_test::hit_file_name(n);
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
            golden("help_body.txt") + golden("pattern_note.txt") +
                "\nHave a nice Quorvendalising.\n" + lines[55] + "\n" + lines[56] + "\n\n");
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
  // rfind at position 0 is a prefix test. The prompts run together because typed answers are not
  // echoed into the captured output. What follows the last prompt is left out, since a.txt does
  // not exist and the run goes on to fail.
  EXPECT_EQ(after.rfind(std::string("Allocated memory for DEcoded file in MB: 96\n"
                                    "Size of input file with files for Quorvendalising: "
                                    "12\n") +
                            golden("pattern_note.txt") + "\n" +
                            "Input Pattern1(hit only 'Enter' to skip): "
                            "- Input Pattern1_NestedPattern1(hit only 'Enter' to skip): "
                            "Input Pattern2(hit only 'Enter' to skip): "
                            "- Input Pattern2_NestedPattern1(hit only 'Enter' to skip): "
                            "Input Pattern3(hit only 'Enter' to skip): ",
                        0),
            0u)
      << after;
}

// The header is written over what a file held before: nothing of the old
// text may stay behind it, whether shorter or longer than the header.
TEST(Setup, AllFourHitFilesHoldTheirHeaders) {
  // The third text opens with a valid header followed by an old hit, and the fourth is the
  // beginning of a header. The exact comparison below catches a leftover tail as well as a header
  // wrongly taken as already written.
  const std::string kOld[] = {"old contents", std::string(5000, 'o'),
                              header() + "000,000,001 hit\n</pre></font></body></html>",
                              header().substr(0, 406)};
  for (const std::string& old : kOld) {
    SCOPED_TRACE(old.size());
    std::string dir = make_temp_dir();
    write_file(dir + "/list.lst", "");
    for (int n = 1; n <= 4; ++n) write_file(hit_path(dir, n), old);
    auto r = run_program(dir, {"list.lst"}, "\n");
    EXPECT_EQ(r.status, 0);
    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(read_file(hit_path(dir, n)), header());
    }
  }
}

TEST(Setup, MissingListTouchesNoHitFile) {
  std::string dir = make_temp_dir();
  // Only file 2 exists beforehand. The list is opened before any hit file, so file 1 is not
  // created and file 2 keeps its text.
  write_file(hit_path(dir, 2), "earlier run");
  auto r = run_program(dir, {"-SA1", "nothere.lst"}, "");
  EXPECT_EQ(r.status, 1);
  std::string after = r.out.substr(help_of(r.out).size());
  EXPECT_EQ(after,
            "Allocated memory for DEcoded file in MB: 96\n"
            "Quorvendalis: Can't open nothere.lst file.\n");
  EXPECT_FALSE(file_exists(hit_path(dir, 1)));
  EXPECT_EQ(read_file(hit_path(dir, 2)), "earlier run");
}

TEST(Setup, HitFileThatCannotBeCreated) {
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    std::string dir = make_temp_dir();
    write_file(dir + "/list.lst", "");
    // A directory in the way of hit file N.
    ASSERT_EQ(mkdir(hit_path(dir, failing).c_str(), 0755), 0);
    auto r = run_program(dir, {"list.lst"}, "\n");
    EXPECT_EQ(r.status, 1);
    std::string want = "Quorvendalis: Can't open Quorvendalis.hits.pattern" +
                       std::to_string(failing) + ".html file.\n";
    // Checked first because the subtraction in the next line is unsigned and would wrap on a
    // shorter output, making substr throw.
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    // Files before the failing one already have their headers, and those after it are not created.
    // With failing at 3, files 1 and 2 hold headers and 4 does not exist.
    for (int n = 1; n < failing; ++n) EXPECT_EQ(read_file(hit_path(dir, n)), header());
    for (int n = failing + 1; n <= 4; ++n) EXPECT_FALSE(file_exists(hit_path(dir, n)));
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
  // Hit files are set up before the first prompt, so refusing 300 characters against a limit of
  // 256 still leaves the header.
  EXPECT_EQ(read_file(hit_path(dir, 1)), header());
}

TEST(Setup, FileListFromAPipeIsMeasuredByReading) {
  std::string dir = make_temp_dir();
  std::string fifo = dir + "/list.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer blocks in open until the program opens the list.
  std::thread writer([&fifo] {
    // This needs its own thread: run_program returns only when the run has ended, so a writer in
    // the test's thread would wait for a reader that has not started.
    FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    std::fputs("one.txt\ntwo.txt\n", f);
    std::fclose(f);
  });
  auto r = run_program(dir, {"-SA3", "list.fifo"}, "\n");
  writer.join();
  // Two names of 7 characters plus a line feed each give 16. A FIFO cannot be rewound, so the
  // bytes read to measure it must also serve as the list.
  EXPECT_NE(r.out.find("Size of input file with files for Quorvendalising: 16\n"),
            std::string::npos);
  // The list was read, so its first name is looked for.
  EXPECT_NE(r.out.find("Quorvendalis: Can't open one.txt file.\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST(Setup, LostConsoleOutputIsNoSuccess) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "");
  // Standard output goes to /dev/full, where writes fail, so only the status and the message on
  // standard error can tell of the loss.
  auto r = quorvendalis_test::run_program(dir, {"list.lst"}, "\n", "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            std::string(quorvendalis_test::program_path()) + ": write error on standard output\n");
}

}  // namespace
