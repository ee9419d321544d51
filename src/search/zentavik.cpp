// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstring>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

namespace {

// A chain that stops at the first pattern not given: a later pattern is only
// tested when every earlier one is.
bool holds_nested(const char* line, int32_t len, const char* nested1, int32_t len1,
                  const char* nested2, int32_t len2, const char* nested3, int32_t len3) {
  if (len1 == 0) return true;
  if (Search_Algorithm(line, nested1, len, len1) == -1) return false;
  if (len2 == 0) return true;
  if (Search_Algorithm(line, nested2, len, len2) == -1) return false;
  if (len3 == 0) return true;
  return Search_Algorithm(line, nested3, len, len3) != -1;
}

bool holds_markup(const char* line, int32_t len) {
  return std::memchr(line, '<', static_cast<size_t>(len)) != nullptr ||
         std::memchr(line, '>', static_cast<size_t>(len)) != nullptr;
}

}  // namespace

// Lines are found and searched where they lie; nothing at or past t[n] is
// read. The scan ends after the line whose line feed is one of the last two
// bytes; a longer final piece without a line feed is one more line.
int32_t Zentavik(const char* t, const char* mask, int32_t n, const HitSink& sink,
                 const char* nested1, int32_t len1, const char* nested2, int32_t len2,
                 const char* nested3, int32_t len3) {
  if (len1 != 0) WholeChunks_Benchmark(t, n, nested1, len1);
  if (n <= 0) return 0;
  const bool everyLine = mask[0] == '*' && mask[1] == '\0';
  const int32_t maskLen = static_cast<int32_t>(std::strlen(mask));
  begin_mask_plan(mask, maskLen);
  int32_t hits = 0;
  int32_t start = 0;
  int64_t lineNumber = 0;
  for (;;) {
    const char* line = t + start;
    const char* lineFeed =
        static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(n - start)));
    const int32_t len = lineFeed != nullptr ? static_cast<int32_t>(lineFeed - line) : n - start;
    ++TotalLinesENC;
    ++lineNumber;
    if (len <= kMaxLineLen &&
        holds_nested(line, len, nested1, len1, nested2, len2, nested3, len3)) {
      bool matches = true;
      if (!everyLine) {
        ++VIVA_Zentavik_invocations_global_counter;
        maskGLOBALlen = maskLen;
        nameGLOBALlen = len;
        matches = EnhancedMaskTest_OrEmpty(mask, 0, line, 0) != 0;
      }
      if (matches && !holds_markup(line, len)) {
        sink.take(sink.context, ScanHit{line, len, lineFeed != nullptr, lineNumber, start});
        ++hits;
      }
    }
    if (lineFeed == nullptr) break;
    const int32_t lineFeedPos = start + len;
    if (lineFeedPos >= n - 2) break;
    start = lineFeedPos + 1;
  }
  end_mask_plan();
  return hits;
}

}  // namespace quorvendalis
