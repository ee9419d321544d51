// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {
namespace {

// The scan state of this file's calls, its counters only ever added to.
ScanState scanState;

// What one benchmark call added to each of the two hit counters. Both scans look for the same
// pattern, so the tests expect equal numbers.
struct Counts {
  uint64_t karpRabin;
  uint64_t horspool;
};

// Reads the counters before and after the call and returns the differences, so hits left by
// earlier tests do not matter.
Counts count(const std::string& text, const std::string& pat) {
  const uint64_t kr = scanState.counters.Karp_RabinGLOBALhits;
  const uint64_t h = scanState.counters.HorspoolGLOBALhits;
  const uint64_t calls = scanState.counters.SearchAlgorithm_invocations_global_counter;
  WholeChunks_Benchmark(&scanState, text.data(), static_cast<int32_t>(text.size()), pat.data(),
                        static_cast<int32_t>(pat.size()));
  // The scans are not line searches and are not counted as such.
  EXPECT_EQ(scanState.counters.SearchAlgorithm_invocations_global_counter, calls);
  return {scanState.counters.Karp_RabinGLOBALhits - kr, scanState.counters.HorspoolGLOBALhits - h};
}

std::string repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

struct Row {
  std::string text;
  std::string pat;
  uint64_t want;
};

// Overlapping occurrences count separately: "aa" is in "aaaa" at 0, 1 and 2. In the 100-byte "ab"
// text the 40-byte pattern fits at the even starts 0 to 60, which makes 31; in the last row it
// fits at the odd starts 1 to 19, which makes 10. Texts with null bytes need the constructor that
// takes a length, since the other stops at the first null.
const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {"", "a", 0},
      {"ab", "abc", 0},
      {"aaaa", "aa", 3},
      {"aaaa", "aaaa", 1},
      {"abababa", "aba", 3},
      {"x\nx\nxx\n", "x", 4},
      {"x\nx\nxx\n", "\n", 3},
      {"a\nb\na", "\na", 1},
      {std::string("\0\0\0", 3), std::string("\0", 1), 3},
      {"caf\xc3\xa9 caf\xc3\xa9", "\xc3\xa9", 2},
      // Forty bytes: the hash factor has wrapped to 0.
      {repeat("ab", 50), repeat("ab", 20), 31},
      {std::string(50, '\xff'), std::string(40, '\xff'), 11},
      {repeat("0123456789", 4) + "x" + repeat("0123456789", 4), repeat("0123456789", 4), 2},
      {repeat("\x80\x7f", 30) + "!", repeat("\x7f\x80", 20), 10},
  };
  return kRows;
}

TEST(WholeChunksBenchmark, BothScansCountEveryOccurrence) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(testing::Message()
                 << "text size " << row.text.size() << " pattern \"" << row.pat << "\"");
    const Counts got = count(row.text, row.pat);
    EXPECT_EQ(got.karpRabin, row.want);
    EXPECT_EQ(got.horspool, row.want);
  }
}

// Counted in two pieces cut anywhere, or a byte at a time, as a scan that
// follows the decoding counts, the text has the same occurrences.
TEST(WholeChunksBenchmark, PiecesCountWhatTheWholeCounts) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(testing::Message()
                 << "text size " << row.text.size() << " pattern \"" << row.pat << "\"");
    const char* t = row.text.data();
    const int32_t n = static_cast<int32_t>(row.text.size());
    const int32_t m = static_cast<int32_t>(row.pat.size());
    // Both ends are included, so one piece is empty at cut 0 and at cut n. An occurrence across
    // the cut must be counted once in total: for "aa" in "aaaa" cut at 2, the one at 1 has a byte
    // in each piece. Both calls get the start of the whole text, with the piece given as offsets.
    for (int32_t cut = 0; cut <= n; ++cut) {
      const uint64_t kr = scanState.counters.Karp_RabinGLOBALhits,
                     h = scanState.counters.HorspoolGLOBALhits;
      benchmark_piece(&scanState, t, 0, cut, row.pat.data(), m, clock_reading);
      benchmark_piece(&scanState, t, cut, n, row.pat.data(), m, clock_reading);
      EXPECT_EQ(scanState.counters.Karp_RabinGLOBALhits - kr, row.want) << "cut at " << cut;
      EXPECT_EQ(scanState.counters.HorspoolGLOBALhits - h, row.want) << "cut at " << cut;
    }
    const uint64_t kr = scanState.counters.Karp_RabinGLOBALhits,
                   h = scanState.counters.HorspoolGLOBALhits;
    // Here an occurrence of m bytes is spread over m calls. An empty text makes no call at all,
    // which agrees with its expected count of 0.
    for (int32_t k = 0; k < n; ++k)
      benchmark_piece(&scanState, t, k, k + 1, row.pat.data(), m, clock_reading);
    EXPECT_EQ(scanState.counters.Karp_RabinGLOBALhits - kr, row.want);
    EXPECT_EQ(scanState.counters.HorspoolGLOBALhits - h, row.want);
  }
}

// "one" occurs at 0, 8 and 12, so each call must add 3.
TEST(WholeChunksBenchmark, CountsAddUpOverCalls) {
  const std::string text = "one two one\none\n";
  const Counts first = count(text, "one");
  const Counts second = count(text, "one");
  EXPECT_EQ(first.karpRabin + second.karpRabin, 6u);
  EXPECT_EQ(first.horspool + second.horspool, 6u);
}

TEST(WholeChunksBenchmark, RandomTextsAgreeWithANaiveCount) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // Even rounds use only the bytes 0 and 1, which makes short patterns recur often and overlap;
    // odd rounds draw from all 256 byte values.
    const int alphabet = round % 2 == 0 ? 2 : 256;
    std::uniform_int_distribution<int> byte(0, alphabet - 1);
    std::string text(static_cast<size_t>(rng() % 3000), '\0');
    for (char& c : text) c = static_cast<char>(byte(rng));
    std::string pat(static_cast<size_t>(1 + rng() % 45), '\0');
    for (char& c : pat) c = static_cast<char>(byte(rng));
    // A long random pattern would seldom occur by chance, so every third round takes the text's
    // own last bytes where they suffice, which guarantees a hit ending at the last byte.
    if (round % 3 == 0 && pat.size() <= text.size()) pat = text.substr(text.size() - pat.size());
    uint64_t want = 0;
    // The bound is written as a sum because the unsigned difference would wrap when the pattern is
    // longer than the text; such a round expects 0.
    for (size_t p = 0; p + pat.size() <= text.size(); ++p)
      if (text.compare(p, pat.size(), pat) == 0) ++want;
    SCOPED_TRACE(round);
    const Counts got = count(text, pat);
    ASSERT_EQ(got.karpRabin, want);
    ASSERT_EQ(got.horspool, want);
  }
}

}  // namespace
}  // namespace quorvendalis
