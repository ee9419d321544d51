// SPDX-License-Identifier: Zlib
// Runs the line scanner on a text with a temporary hit file and the console
// redirected into a temporary file, and reports what it wrote and counted.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace quorvendalis_test {

// The scan state of the scans below, and of any other call of a test that
// includes them: the counters go on from one scan to the next, as in a run.
inline quorvendalis::ScanState scanState;

struct Scan {
  int32_t hits = 0;
  std::string console;
  std::string hitFile;
  uint64_t lines = 0;
  uint64_t matcherCalls = 0;
  uint64_t searchCalls = 0;
};

// Runs walk(sink), which returns the hits it handed to sink, with the
// console and a hit file captured.
template <typename Walk>
Scan capture(Walk walk) {
  using namespace quorvendalis;
  FILE* hitFile = std::tmpfile();
  if (hitFile == nullptr) throw std::runtime_error("tmpfile failed");
  Scan result;
  const uint64_t lines = scanState.counters.TotalLinesENC;
  const uint64_t matcherCalls = scanState.counters.VIVA_Zentavik_invocations_global_counter;
  const uint64_t searchCalls = scanState.counters.SearchAlgorithm_invocations_global_counter;

  quorvendalis_test::ConsoleCapture console;
  static HitFile hits;
  start_hit_file(&hits, hitFile);
  // The running hit number goes on from one scan to the next, as in a run.
  static NumberedHits numbered{&hits, 0};
  result.hits = walk(numbered_hits(&numbered));
  flush_hit_file(&hits);
  result.console = console.text();

  result.lines = scanState.counters.TotalLinesENC - lines;
  result.matcherCalls = scanState.counters.VIVA_Zentavik_invocations_global_counter - matcherCalls;
  result.searchCalls = scanState.counters.SearchAlgorithm_invocations_global_counter - searchCalls;
  result.hitFile = quorvendalis_test::stream_contents(hitFile);
  std::fclose(hitFile);
  return result;
}

inline Scan scan(const char* text, int32_t n, const char* mask, const std::string& nested1 = "",
                 const std::string& nested2 = "", const std::string& nested3 = "") {
  using namespace quorvendalis;
  return capture([&](const HitSink& sink) {
    return Zentavik(&scanState, text, mask, n, sink, nested1.c_str(),
                    static_cast<int32_t>(nested1.size()), nested2.c_str(),
                    static_cast<int32_t>(nested2.size()), nested3.c_str(),
                    static_cast<int32_t>(nested3.size()));
  });
}

// The scan of text as a reader that follows its decoding does it: told the
// text up to each of known in turn, then up to its end, which it is told is
// the end. The benchmark counts follow the same pieces.
inline Scan scan_in_pieces(const std::string& text, const std::vector<int32_t>& known,
                           const char* mask, const std::string& nested1 = "",
                           const std::string& nested2 = "", const std::string& nested3 = "") {
  using namespace quorvendalis;
  return capture([&](const HitSink& sink) {
    const char* t = text.data();
    const int32_t n = static_cast<int32_t>(text.size());
    const int32_t len1 = static_cast<int32_t>(nested1.size());
    LineScan s;
    start_line_scan(&s, t, mask, nested1.c_str(), len1, nested2.c_str(),
                    static_cast<int32_t>(nested2.size()), nested3.c_str(),
                    static_cast<int32_t>(nested3.size()));
    begin_mask_plan(&scanState, mask, s.maskLen);
    int32_t from = 0;
    std::vector<int32_t> steps = known;
    steps.push_back(n);
    for (size_t k = 0; k < steps.size(); ++k) {
      const bool ended = k + 1 == steps.size();
      if (len1 != 0 && (steps[k] > from || (ended && n == 0))) {
        benchmark_piece(&scanState, t, from, steps[k], nested1.c_str(), len1, clock_reading);
        from = steps[k];
      }
      scan_lines(&s, &scanState, steps[k], ended, INT32_MAX, sink);
    }
    end_mask_plan(&scanState);
    return s.hits;
  });
}

inline Scan scan(const std::string& text, const char* mask, const std::string& nested1 = "",
                 const std::string& nested2 = "", const std::string& nested3 = "") {
  return scan(text.data(), static_cast<int32_t>(text.size()), mask, nested1, nested2, nested3);
}

}  // namespace quorvendalis_test
