// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quorvendalis/run_state.h"
#include "scan_capture.h"
#include "search.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::Scan;
using quorvendalis_test::scan;
using quorvendalis_test::scan_in_pieces;
using quorvendalis_test::scanState;

// Table-driven tests of the line scan: rows() pairs a text, a mask and three nested patterns with
// the hits, counters and hit-file bytes expected. One test scans each text whole, another in
// pieces, and both check through expect_row. The other two look at state that lasts from scan to
// scan, the benchmark counters and the hit numbers, so they measure from a starting value instead
// of assuming zero.
struct Row {
  const char* name;
  std::string text;
  const char* mask;
  std::string nested1, nested2, nested3;
  int32_t hits;
  uint64_t lines;
  // The mask "*" alone is expected to cost no call, and so is a line whose nested search failed.
  uint64_t matcherCalls;
  // One for each nested pattern tried on a line; a miss ends that line's chain. With b, c and q,
  // the lines abc, abcq and ab cost 3 + 3 + 2 = 8.
  uint64_t searchCalls;
  std::string hitFile;
};

// The longest line still searched: rows() expects one of 961 bytes to be skipped. A carriage
// return counts and the line feed does not, so substr(1) makes 959 bytes that "\r" brings back to
// 960.
const std::string k960(960, 'a');

// The end of the text has its own rules: a single byte after the last line feed is no line
// ("one\nX" counts one), two bytes are ("one\nXY" counts two), yet a text of just one byte is a
// line.
std::vector<Row> rows() {
  return {
      {"empty text", "", "*", "a", "", "", 0, 0, 0, 0, ""},
      {"one line feed", "\n", "*", "", "", "", 1, 1, 0, 0, "\n"},
      {"two stars call the matcher", "\n", "**", "", "", "", 1, 1, 1, 0, "\n"},
      {"star and question mark", "\n", "*?", "", "", "", 1, 1, 1, 0, "\n"},
      {"960 searched, 961 skipped", k960 + "\n" + k960 + "a\nb\n", "*", "a", "", "", 1, 3, 0, 2,
       k960 + "\n"},
      {"carriage return counts", k960.substr(1) + "\r\n" + k960 + "\r\nc\n", "*", "", "", "", 2, 3,
       0, 0, k960.substr(1) + "\r\nc\n"},
      {"markup lines", "a<b\nc>d\nok\n<>\n", "*", "", "", "", 1, 4, 0, 0, "ok\n"},
      {"markup after mask", "a<b\nc>d\nok\n", "**", "", "", "", 1, 3, 3, 0, "ok\n"},
      {"two final line feeds", "one\n\n", "*", "", "", "", 1, 1, 0, 0, "one\n"},
      {"byte after a line feed at n - 2", "one\nX", "*", "", "", "", 1, 1, 0, 0, "one\n"},
      {"unterminated final piece", "one\nXY", "*", "", "", "", 2, 2, 0, 0, "one\nXY\n"},
      {"no line feed at all", "abc", "*", "", "", "", 1, 1, 0, 0, "abc\n"},
      {"one byte, no line feed", "x", "*", "", "", "", 1, 1, 0, 0, "x\n"},
      {"unterminated piece is filtered", "one\nab<", "*", "", "", "", 1, 2, 0, 0, "one\n"},
      {"nested chain", "abc\nabcq\nab\n", "*", "b", "c", "q", 1, 3, 0, 8, "abcq\n"},
      {"empty second stops the chain", "abc\nxyz\n", "*", "a", "", "zzz", 1, 2, 0, 2, "abc\n"},
      {"nested is case-sensitive", "Abc\nabc\n", "*", "a", "", "", 1, 2, 0, 2, "abc\n"},
      {"failed nested skips the matcher", "abc\nazc\n", "a*", "z", "", "", 1, 2, 1, 2, "azc\n"},
      {"mask folds case", "Hello World\nhello\nbye\n", "hello*", "", "", "", 2, 3, 3, 0,
       "Hello World\nhello\n"},
      {"mask anchored at both ends", "xhello\nhellox\n", "hello", "", "", "", 0, 2, 2, 0, ""},
      {"mask and carriage return", "a.pdf\r\nb.pdf\n", "*.pdf", "", "", "", 1, 2, 2, 0, "b.pdf\n"},
      {"question mark takes the carriage return", "a.pdf\r\nb.pdf\n", "*.pdf?", "", "", "", 2, 2, 2,
       0, "a.pdf\r\nb.pdf\n"},
      {"nested pattern never sees the line feed", "ab\ncd\n", "*", "b\nc", "", "", 0, 2, 0, 2, ""},
      {"NUL inside a line", std::string("a\0b\n", 4), "a?b", "b", "", "", 1, 1, 1, 1,
       std::string("a\0b\n", 4)},
  };
}

// EXPECT rather than ASSERT, so that one mismatch hides neither the other fields nor the later
// rows.
void expect_row(const Row& row, const Scan& got) {
  EXPECT_EQ(got.hits, row.hits);
  EXPECT_EQ(got.lines, row.lines);
  EXPECT_EQ(got.matcherCalls, row.matcherCalls);
  EXPECT_EQ(got.searchCalls, row.searchCalls);
  EXPECT_EQ(got.hitFile, row.hitFile);
}

TEST(Zentavik, LinesCountersAndHitFile) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    expect_row(row, scan(row.text, row.mask, row.nested1, row.nested2, row.nested3));
  }
}

// A scan that follows the decoding through the text finds what the scan of
// the whole text finds, wherever the pieces end: cut once anywhere, told the
// same length twice, and told one byte at a time.
TEST(Zentavik, ScansTheSameInPieces) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const int32_t n = static_cast<int32_t>(row.text.size());
    // Both ends are included: cut 0 tells the scan of no text at first, cut n of all of it at
    // once.
    for (int32_t cut = 0; cut <= n; ++cut) {
      SCOPED_TRACE(cut);
      expect_row(row, scan_in_pieces(row.text, {cut, cut}, row.mask, row.nested1, row.nested2,
                                     row.nested3));
    }
    std::vector<int32_t> bytes;
    for (int32_t k = 0; k <= n; ++k) bytes.push_back(k);
    expect_row(row,
               scan_in_pieces(row.text, bytes, row.mask, row.nested1, row.nested2, row.nested3));
  }
}

TEST(Zentavik, EmptyTextStillRunsTheBenchmark) {
  // scanState outlives each scan, so the checks below compare growth since this point, not totals.
  const uint64_t kr = scanState.counters.Karp_RabinGLOBALhits;
  const uint64_t h = scanState.counters.HorspoolGLOBALhits;
  const Scan got = scan("ab\nab\n", "*", "ab");
  EXPECT_EQ(scanState.counters.Karp_RabinGLOBALhits - kr, 2u);
  EXPECT_EQ(scanState.counters.HorspoolGLOBALhits - h, 2u);
  EXPECT_EQ(got.hits, 2);

  // Lines that are no hits still hold benchmark occurrences.
  const Scan none = scan(std::string("ab<\n") + k960 + "ab\n", "x*", "ab");
  // One occurrence is in a line with markup, the other in a line of 962 bytes, and the mask fits
  // neither; both counters still grow by two, to 4.
  EXPECT_EQ(none.hits, 0);
  EXPECT_EQ(scanState.counters.Karp_RabinGLOBALhits - kr, 4u);
  EXPECT_EQ(scanState.counters.HorspoolGLOBALhits - h, 4u);

  const Scan empty = scan("", "*", "ab");
  EXPECT_EQ(empty.lines, 0u);
  EXPECT_EQ(scanState.counters.Karp_RabinGLOBALhits - kr, 4u);
}

// The console shows each hit behind its run-wide number, eleven characters
// and a blank, then the line with its line feed; numbers go on across calls
// while each call returns its own count.
TEST(Zentavik, ConsoleShowsRunningHitNumbers) {
  const Scan first = scan("alpha\nbeta\n", "*");
  ASSERT_EQ(first.hits, 2);
  ASSERT_GE(first.console.size(), 12u);
  const std::string number = first.console.substr(0, 11);
  for (size_t k = 0; k < number.size(); ++k)
    ASSERT_TRUE(k % 4 == 3 ? number[k] == ',' : number[k] >= '0' && number[k] <= '9') << number;
  std::string digits;
  for (char c : number)
    if (c != ',') digits += c;
  // The first number depends on the scans run before this test, so it is read, not assumed:
  // 000,001,234 gives 1234, as stoul reads decimal despite leading zeros.
  const unsigned long base = std::stoul(digits);

  auto shown = [](unsigned long v) {
    char text[16];
    std::snprintf(text, sizeof text, "%03lu,%03lu,%03lu", v / 1000000 % 1000, v / 1000 % 1000,
                  v % 1000);
    return std::string(text);
  };
  EXPECT_EQ(first.console, shown(base) + " alpha\n" + shown(base + 1) + " beta\n");

  // The line with markup is no hit and takes no number, so gamma follows beta directly with base +
  // 2.
  const Scan second = scan("x<\ngamma\r\ndelta", "*");
  EXPECT_EQ(second.hits, 2);
  EXPECT_EQ(second.console, shown(base + 2) + " gamma\r\n" + shown(base + 3) + " delta\n");
  EXPECT_EQ(second.hitFile, "gamma\r\ndelta\n");

  const Scan empty = scan("\n", "*");
  EXPECT_EQ(empty.console, shown(base + 4) + " \n");
}

}  // namespace
}  // namespace quorvendalis
