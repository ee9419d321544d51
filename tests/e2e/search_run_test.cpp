// SPDX-License-Identifier: Zlib
// Whole search runs of the executable over small lists made here.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace {

using quorvendalis_test::gzip_bytes;
using quorvendalis_test::hit_file;
using quorvendalis_test::make_temp_dir;
using quorvendalis_test::program_path;
using quorvendalis_test::read_file;
using quorvendalis_test::run_program;
using quorvendalis_test::RunResult;
using quorvendalis_test::write_file;

const std::string kHeader = quorvendalis_test::kHitFileHeader;
// A footer is expected only in a hit file that took hits in a run that reached its report. Unused
// or hitless sets leave the bare header.
const std::string kFooter = quorvendalis_test::kHitFileFooter;

// What the run printed after its last prompt, with the figures that depend on
// timing masked.
std::string after_entry(const RunResult& r) {
  // This tail is common to all prompts, so the last match marks the end of pattern entry however
  // many patterns were typed. Output without a prompt is returned whole, still masked.
  const std::string prompt = "(hit only 'Enter' to skip): ";
  size_t pos = r.out.rfind(prompt);
  return quorvendalis_test::mask_timing(
      pos == std::string::npos ? r.out : r.out.substr(pos + prompt.size()));
}

// For a .gz entry, decoded is the size of the unpacked text. The # signs match only output that
// went through mask_timing.
std::string file_block(const std::string& name, size_t decoded) {
  return "Processing " + name + " ...\nDoing DECODE from HDD to RAM ...\n\n" +
         "Quorvendalis decoded buffer size: " + std::to_string(decoded) + "\n" +
         "Overall decode performance so far: #KB/clock(EN) or #KB/clock(DE)\n";
}

std::string search_line(int n) {
  return "Doing SEARCH for Pattern" + std::to_string(n) +
         " at once and flushing hit-sentences ...\n";
}

// The count is a running total for one set over the files so far, given as text. A set with at
// least one nested pattern is reported as case-sensitive, a mask alone as case-insensitive.
std::string found(const std::string& count, bool nested) {
  return "Found " + count + (nested ? " case-sensitive" : " case-insensitive") +
         " and unexact matches(hits), so far.\n";
}

struct Figures {
  std::string lines, exact, mask, karpRabin, horspool;
};

std::string report(const Figures& f) {
  return "\nTotal Rough Upload and Decode time: # clocks\n"
         "Total Rough Search time: # clocks\n"
         "Total time: # seconds\n"
         "Total Lines encountered: " +
         f.lines +
         " \n"
         "Total Search(non-mask) function invocations: " +
         f.exact +
         " \n"
         "Total Search(MASK i.e. wildcard) function invocations: " +
         f.mask +
         " \n"
         "Total Karp_Rabin(whole chunks, not lines) hits: " +
         f.karpRabin +
         " \n"
         "Total Karp_Rabin(whole chunks, not lines) time: # clocks\n"
         "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: " +
         f.horspool +
         " \n"
         "Total Boyer-Moore-Horspool(whole chunks, not lines) time: # clocks\n";
}

const std::string kDone = "Quorvendalis: Done successfully.\n";

// One gzip file and one plain file with CRLF line ends.
struct TwoFiles {
  std::string dir;
  std::string a = "alpha timeout one\nbeta line\nGamma TIMEOUT two\n";
  // The <timeout> line fits the mask but is held back as markup, so this file adds one hit for the
  // word, not two.
  std::string b = "delta timeout\r\nepsilon <timeout>\r\nzeta line\r\n";
};

TwoFiles two_files() {
  TwoFiles t;
  t.dir = make_temp_dir();
  write_file(t.dir + "/a.txt.gz", gzip_bytes(t.a));
  write_file(t.dir + "/b.txt", t.b);
  // List entries here end in CRLF with a blank line between them, so the run must strip the
  // carriage return and skip the blank to open both files.
  write_file(t.dir + "/list.lst", "a.txt.gz\r\n\r\nb.txt\r\n");
  return t;
}

TEST(SearchRun, TwoFilesTwoPatternSets) {
  TwoFiles t = two_files();
  // Set 1: a mask alone. Set 2: every line holding "line".
  RunResult r = run_program(t.dir, {"list.lst"}, "*timeout*\n\n*\nline\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Hit numbers run on from 1 to 5 across sets and files, while each Found line totals its own
  // set: 2 then 3 for set 1, 1 then 2 for set 2. In the report, 12 is 6 lines times 2 sets, 6
  // exact tests come from set 2 and 6 mask calls from set 1, since a bare * needs no call. The
  // last two figures are the two places where "line" occurs.
  EXPECT_EQ(after_entry(r), file_block("a.txt.gz", t.a.size()) + search_line(1) +
                                "000,000,001 alpha timeout one\n"
                                "000,000,002 Gamma TIMEOUT two\n" +
                                found("2", false) + search_line(2) + "000,000,003 beta line\n" +
                                found("1", true) + file_block("b.txt", t.b.size()) +
                                search_line(1) + "000,000,004 delta timeout\r\n" +
                                found("3", false) + search_line(2) + "000,000,005 zeta line\r\n" +
                                found("2", true) + report({"12", "6", "6", "2", "2"}) + kDone);
  EXPECT_EQ(hit_file(t.dir, 1), kHeader +
                                    "alpha timeout one\nGamma TIMEOUT two\n"
                                    "delta timeout\r\n" +
                                    kFooter);
  EXPECT_EQ(hit_file(t.dir, 2), kHeader + "beta line\nzeta line\r\n" + kFooter);
  EXPECT_EQ(hit_file(t.dir, 3), kHeader);
  EXPECT_EQ(hit_file(t.dir, 4), kHeader);
}

TEST(SearchRun, EveryAlgorithmGivesTheSameRun) {
  TwoFiles t = two_files();
  // Answers go mask, nested patterns, empty line for each set; one more empty line at the next
  // mask prompt ends the entry. Here that gives two sets, each with one nested pattern.
  const std::string answers = "*i*\nline\n\n*T?M*\nme\n\n\n";
  RunResult base = run_program(t.dir, {"list.lst"}, answers);
  // Read before the loop, because each later run in this directory overwrites the same hit files.
  std::string hits1 = hit_file(t.dir, 1);
  std::string hits2 = hit_file(t.dir, 2);
  EXPECT_EQ(base.status, 0);
  for (const char* option : {"-SA1", "-SA2", "-SA3", "-SA4"}) {
    SCOPED_TRACE(option);
    RunResult r = run_program(t.dir, {option, "list.lst"}, answers);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_entry(r), after_entry(base));
    EXPECT_EQ(hit_file(t.dir, 1), hits1);
    EXPECT_EQ(hit_file(t.dir, 2), hits2);
  }
}

// Known counts: every figure of the report follows from the corpus.
TEST(SearchRun, ReportCountersOfAKnownCorpus) {
  std::string dir = make_temp_dir();
  std::string text;
  for (int i = 0; i < 10; ++i) text += "key ab ab\n";  // 10 lines, 20 "ab"
  text += std::string(961, 'a') + "b\n";               // too long, 1 "ab"
  text += "<ab>\n";                                    // markup, 1 "ab"
  text += "no match here\n";
  write_file(dir + "/c.txt", text);
  write_file(dir + "/list.lst", "c.txt\nc.txt\n");
  // Set 1: nested "ab" then "key"; set 2: mask "*" with nested "ab".
  RunResult r = run_program(dir, {"list.lst"}, "k*\nab\nkey\n\n*\nab\n\n\n");
  EXPECT_EQ(r.status, 0);
  // Per file and set: 13 lines seen. Set 1 tests "ab" on 12 short lines and
  // "key" on the 11 that hold it; set 2 tests "ab" on 12. The mask k* sees
  // the 10 lines holding both; "*" never calls the matcher.
  std::string out = after_entry(r);
  // Lines: 13 times 2 sets times 2 files is 52. Exact tests: 12 + 11 + 12 is 35 per file, 70 in
  // all. Mask calls: 10 per file, 20 in all. Each whole-chunk figure: 20 + 1 + 1 is 22 "ab" per
  // file and set, times 4 is 88, so "key", the second nested pattern, adds nothing.
  EXPECT_NE(out.find(report({"52", "70", "20", "88", "88"}) + kDone), std::string::npos) << out;
  EXPECT_NE(out.find(found("20", true)), std::string::npos);
  EXPECT_NE(out.find(found("10", true)), std::string::npos);
}

TEST(SearchRun, NoPatternSetStillDecodesEveryFile) {
  TwoFiles t = two_files();
  RunResult r = run_program(t.dir, {"list.lst"}, "\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_entry(r), file_block("a.txt.gz", t.a.size()) + file_block("b.txt", t.b.size()) +
                                report({"0", "0", "0", "0", "0"}) + kDone);
  // Looks for a search speed line, which needs a set. The decode line reads "performance so far:"
  // and does not match.
  EXPECT_EQ(r.out.find("performance: "), std::string::npos);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(hit_file(t.dir, n), kHeader);
}

TEST(SearchRun, EmptyListGoesStraightToTheReport) {
  std::string dir = make_temp_dir();
  write_file(dir + "/list.lst", "");
  RunResult r = run_program(dir, {"list.lst"}, "*\nx\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_entry(r), report({"0", "0", "0", "0", "0"}) + kDone);
  EXPECT_NE(r.out.find("Total Rough Upload and Decode time: 0 clocks\n"), std::string::npos);
  EXPECT_EQ(hit_file(dir, 1), kHeader);
}

TEST(SearchRun, ListLinesThatNameNoFile) {
  std::string dir = make_temp_dir();
  write_file(dir + "/x.txt", "x\n");
  std::string name2048(2048, 'n');
  // Empty lines, an over-long line and a last name without a line feed are
  // skipped; a 2,048-byte name is tried (and here does not exist).
  write_file(dir + "/list.lst", "\n" + std::string(2049, 'o') + "\nx.txt\n\nx.txt");
  RunResult r = run_program(dir, {"list.lst"}, "\n");
  EXPECT_EQ(r.status, 0);
  // One block only, though x.txt stands in the list twice: the last entry has no line feed and is
  // not taken. The 2 bytes are x and its line feed.
  EXPECT_EQ(after_entry(r), file_block("x.txt", 2) + report({"0", "0", "0", "0", "0"}) + kDone);

  write_file(dir + "/list.lst", name2048 + "\n");
  r = run_program(dir, {"list.lst"}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after_entry(r), "Quorvendalis: Can't open " + name2048 + " file.\n");
}

TEST(SearchRun, MissingThirdFileKeepsTheHitsSoFar) {
  TwoFiles t = two_files();
  write_file(t.dir + "/list.lst", "a.txt.gz\nb.txt\nmissing.txt\na.txt.gz\n");
  RunResult r = run_program(t.dir, {"list.lst"}, "*timeout*\n\n\n");
  EXPECT_EQ(r.status, 1);
  std::string out = after_entry(r);
  // The error follows straight on the last Found line, so no report comes between them.
  std::string tail = found("3", false) + "Quorvendalis: Can't open missing.txt file.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(out.find("Processing missing.txt"), std::string::npos);
  EXPECT_EQ(hit_file(t.dir, 1),
            kHeader + "alpha timeout one\nGamma TIMEOUT two\ndelta timeout\r\n");
}

TEST(SearchRun, DecodeFailuresEndTheRun) {
  std::string dir = make_temp_dir();
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919) + " of text\n";
  std::string gz = gzip_bytes(text);
  write_file(dir + "/ok.txt", "ok line\n");
  write_file(dir + "/cut.gz", gz.substr(0, gz.size() / 2));
  std::string damaged = gz;
  // XOR with a nonzero value changes every byte it touches. The damage starts past the fixed
  // ten-byte gzip header, so the file is still taken as gzip and fails while being unpacked.
  for (size_t i = 20; i < 60; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  write_file(dir + "/damaged.gz", damaged);

  write_file(dir + "/list.lst", "ok.txt\ncut.gz\nok.txt\n");
  RunResult cut = run_program(dir, {"list.lst"}, "*\n\n\n");
  EXPECT_EQ(cut.status, 1);
  // zlib lets the reads of a cut stream return what they have; gzclose is the call that then
  // reports the unfinished stream.
  EXPECT_EQ(cut.err, std::string(program_path()) + ": failed gzclose\n");
  EXPECT_EQ(hit_file(dir, 1), kHeader + "ok line\n");
  EXPECT_EQ(cut.out.find("Done successfully"), std::string::npos);

  write_file(dir + "/list.lst", "damaged.gz\n");
  RunResult bad = run_program(dir, {"list.lst"}, "*\n\n\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind(std::string(program_path()) + ": ", 0), 0u) << bad.err;
  EXPECT_EQ(bad.out.find("Done successfully"), std::string::npos);
}

// A gzip file whose text is one byte longer than the decode buffer, made
// without holding the whole text in memory.
std::string gzip_of_repeated_line(size_t total) {
  const std::string line = "the same line of text, over and over again\n";
  std::string chunk;
  while (chunk.size() < (1u << 20)) chunk += line;
  z_stream s{};
  // Adding 16 to the window bits makes deflate write a gzip wrapper instead of a zlib one, and
  // level 1 trades size for speed.
  deflateInit2(&s, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::vector<char> buf(1 << 16);
  size_t left = total;
  int flush = Z_NO_FLUSH;
  do {
    size_t take = left < chunk.size() ? left : chunk.size();
    left -= take;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // deflate moves next_in forward, so it is set back to the start of the chunk for each piece.
    s.next_in = reinterpret_cast<Bytef*>(chunk.data());
    s.avail_in = static_cast<uInt>(take);
    // A full output buffer means deflate may hold more. Only when room is left over has it taken
    // the whole piece, and only then may the input be replaced.
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf.data());
      s.avail_out = static_cast<uInt>(buf.size());
      deflate(&s, flush);
      out.append(buf.data(), buf.size() - s.avail_out);
    } while (s.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&s);
  return out;
}

TEST(SearchRun, OversizeDecodedTextIsRefused) {
  std::string dir = make_temp_dir();
  write_file(dir + "/big.gz", gzip_of_repeated_line(96u * 1048576u + 2u));
  write_file(dir + "/list.lst", "big.gz\n");
  RunResult r = run_program(dir, {"list.lst"}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(program_path()) +
                       ": big.gz: decoded text is larger than the decode buffer\n");
  EXPECT_EQ(r.out.find("decoded buffer size"), std::string::npos);
}

TEST(SearchRun, HitFileThatCannotBeWrittenIsNoSuccess) {
  TwoFiles t = two_files();
  // Opening /dev/full works, but each write to it fails as if the disk were full. Set 2 is not in
  // use, so its header alone is enough to make the run fail.
  ASSERT_EQ(symlink("/dev/full", (t.dir + "/Quorvendalis.hits.pattern2.html").c_str()), 0);
  RunResult r = run_program(t.dir, {"list.lst"}, "*timeout*\n\n\n");
  EXPECT_EQ(r.status, 1);
  std::string out = after_entry(r);
  // One set over 6 lines gives 6 mask calls and no exact tests. The error takes the place of the
  // success line.
  std::string tail = report({"6", "0", "6", "0", "0"}) +
                     "Quorvendalis: Can't write Quorvendalis.hits.pattern2.html file.\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  // The other hit files are complete.
  EXPECT_EQ(hit_file(t.dir, 1), kHeader +
                                    "alpha timeout one\nGamma TIMEOUT two\n"
                                    "delta timeout\r\n" +
                                    kFooter);
}

}  // namespace
