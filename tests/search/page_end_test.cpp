// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "quorvendalis/run_state.h"
#include "scan_capture.h"
#include "search.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::GuardedBuffer;
using quorvendalis_test::scanState;

// Checks substring search, the occurrence benchmark, the line scanner and the wildcard matcher on
// texts held in a GuardedBuffer, with the length given separately from the bytes. Each test
// compares the results with fixed expected values, over a table of cases or a few calls. All of
// them work on the scanState of scan_capture.h, so a setting must be in place before the call that
// reads it, and counters are compared as differences.
int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

TEST(PageEnd, AlgorithmsReadNothingPastTheText) {
  struct Row {
    std::string text;
    std::string pat;
    int32_t want;
  };
  // In the 140-byte text q runs from 0 to 119, so at each start up to 99 the first twenty bytes
  // match and only the r half rules it out; the match is at 100. With "s" added, a match there
  // would need byte 140, one past the end.
  const std::string tail40 = std::string(20, 'q') + std::string(20, 'r');
  const Row kRows[] = {
      {"xxxxab", "ab", 4},
      {"xxxxab", "ba", -1},
      {"xxxxab", "b", 5},
      {"xxxxab", "xxxxab", 0},
      {"xxxxab", "c", -1},
      {"abxxxx", "ab", 0},
      {"ab", "abc", -1},
      {"", "a", -1},
      {"aaaaaaab", "aab", 5},
      {std::string(100, 'q') + tail40, tail40, 100},
      {std::string(100, 'q') + tail40, tail40 + "s", -1},
  };
  for (int32_t selector = 0; selector <= 4; ++selector) {
    scanState.SearchAlgorithm = selector;
    for (const Row& row : kRows) {
      SCOPED_TRACE(testing::Message() << "selector " << selector << " text size " << row.text.size()
                                      << " pattern \"" << row.pat << "\"");
      const GuardedBuffer text(row.text);
      EXPECT_EQ(
          Search_Algorithm(&scanState, text.data, row.pat.data(), len(row.text), len(row.pat)),
          row.want);
    }
  }
  // The loop leaves selector 4 behind, and the later tests use the same state.
  scanState.SearchAlgorithm = 0;
}

TEST(PageEnd, BenchmarkReadsNothingPastTheText) {
  // "ab" occurs at 0, 3 and 7 and "b" at 1, 4 and 8, while "xabc" runs out of text after the
  // closing "xab", so each counter gains 6.
  const std::string bytes = "ab\nab\nxab";
  const GuardedBuffer text(bytes);
  const uint64_t kr = scanState.counters.Karp_RabinGLOBALhits;
  const uint64_t h = scanState.counters.HorspoolGLOBALhits;
  WholeChunks_Benchmark(&scanState, text.data, len(bytes), "ab", 2);
  WholeChunks_Benchmark(&scanState, text.data, len(bytes), "b", 1);
  WholeChunks_Benchmark(&scanState, text.data, len(bytes), "xabc", 4);
  EXPECT_EQ(scanState.counters.Karp_RabinGLOBALhits - kr, 6u);
  EXPECT_EQ(scanState.counters.HorspoolGLOBALhits - h, 6u);
}

TEST(PageEnd, ScannerReadsNothingPastTheText) {
  struct Row {
    std::string text;
    const char* mask;
    const char* nested;
    int32_t hits;
    std::string hitFile;
  };
  // A last line without a line feed gets one in the hit file. In "one\nt" and "one\n\n" only "one"
  // is expected as a hit, even under "*".
  const Row kRows[] = {
      {"", "*", "a", 0, ""},
      {"one\ntwo", "*", "", 2, "one\ntwo\n"},
      {"one\ntwo", "*o*", "o", 2, "one\ntwo\n"},
      {"one\nt", "*", "", 1, "one\n"},
      {"one\n\n", "*", "", 1, "one\n"},
      {"one\n", "?*", "e", 1, "one\n"},
      {"no line feed", "*feed", "feed", 1, "no line feed\n"},
      {"no line feed", "*feed?x", "", 0, ""},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "text \"" << row.text << "\" mask " << row.mask);
    const GuardedBuffer text(row.text);
    const quorvendalis_test::Scan got =
        quorvendalis_test::scan(text.data, len(row.text), row.mask, row.nested);
    EXPECT_EQ(got.hits, row.hits);
    EXPECT_EQ(got.hitFile, row.hitFile);
  }
}

// The matcher reads the line in blocks where it can; none may reach past the
// line's last byte, wherever the literal ends.
TEST(PageEnd, MatcherReadsNothingPastTheLine) {
  struct Row {
    const char* mask;
    bool whole;  // matches when the line ends in the whole literal
    bool cut;    // matches when the line ends in the literal less its last byte
  };
  const Row kRows[] = {
      {"*timeout*", true, false},   {"*timeout", true, false},    {"*timeout?", true, false},
      {"*timeouts*", false, false}, {"*x*timeout*", true, false}, {"*timeou*", true, true},
      {"*t*", true, true},          {"*t?m*", true, true},        {"*u?t", true, false}};
  for (int32_t n = 7; n <= 80; ++n) {
    for (const Row& row : kRows) {
      for (const bool whole : {true, false}) {
        std::string bytes(static_cast<size_t>(n), 'x');
        const std::string end = whole ? "TIMEOUT" : "TIMEOU";
        bytes.replace(bytes.size() - end.size(), end.size(), end);
        if (!whole) bytes[0] = 'y';
        SCOPED_TRACE(testing::Message() << "mask " << row.mask << " line \"" << bytes << "\"");
        const GuardedBuffer text(bytes);
        // The matcher takes both lengths from the state, not as arguments, so they must be set
        // before each call.
        scanState.maskGLOBALlen = static_cast<int32_t>(std::string(row.mask).size());
        scanState.nameGLOBALlen = n;
        // At n = 7 the whole literal fills the line and leaves no x ahead of it; from "xTIMEOUT"
        // on, "*x*timeout*" matches.
        const bool want =
            (whole ? row.whole : row.cut) && (std::string(row.mask) != "*x*timeout*" || n > 7);
        EXPECT_EQ(EnhancedMaskTest_OrEmpty(scanState, row.mask, 0, text.data, 0), want ? 1 : 0);
      }
    }
  }
}

}  // namespace
}  // namespace quorvendalis
