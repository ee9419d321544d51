// SPDX-License-Identifier: Zlib
// Runs the line scanner on a text with a temporary hit file and the console
// redirected into a temporary file, and reports what it wrote and counted.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace quorvendalis_test {

struct Scan {
  int32_t hits = 0;
  std::string console;
  std::string hitFile;
  uint64_t lines = 0;
  uint64_t matcherCalls = 0;
  uint64_t searchCalls = 0;
};

inline Scan scan(const char* text, int32_t n, const char* mask, const std::string& nested1 = "",
                 const std::string& nested2 = "", const std::string& nested3 = "") {
  using namespace quorvendalis;
  FILE* hitFile = std::tmpfile();
  if (hitFile == nullptr) throw std::runtime_error("tmpfile failed");
  Scan result;
  const uint64_t lines = TotalLinesENC;
  const uint64_t matcherCalls = VIVA_Zentavik_invocations_global_counter;
  const uint64_t searchCalls = SearchAlgorithm_invocations_global_counter;

  quorvendalis_test::ConsoleCapture console;
  static HitFile hits;
  start_hit_file(&hits, hitFile);
  // The running hit number goes on from one scan to the next, as in a run.
  static NumberedHits numbered{&hits, 0};
  result.hits = Zentavik(text, mask, n, numbered_hits(&numbered), nested1.c_str(),
                         static_cast<int32_t>(nested1.size()), nested2.c_str(),
                         static_cast<int32_t>(nested2.size()), nested3.c_str(),
                         static_cast<int32_t>(nested3.size()));
  flush_hit_file(&hits);
  result.console = console.text();

  result.lines = TotalLinesENC - lines;
  result.matcherCalls = VIVA_Zentavik_invocations_global_counter - matcherCalls;
  result.searchCalls = SearchAlgorithm_invocations_global_counter - searchCalls;
  result.hitFile = quorvendalis_test::stream_contents(hitFile);
  std::fclose(hitFile);
  return result;
}

inline Scan scan(const std::string& text, const char* mask, const std::string& nested1 = "",
                 const std::string& nested2 = "", const std::string& nested3 = "") {
  return scan(text.data(), static_cast<int32_t>(text.size()), mask, nested1, nested2, nested3);
}

}  // namespace quorvendalis_test
