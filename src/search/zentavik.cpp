// SPDX-License-Identifier: Zlib
#include <climits>
#include <cstdint>
#include <cstring>

#include "line_feeds.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

namespace {

// A chain that stops at the first pattern not given: a later pattern is only
// tested when every earlier one is.
bool holds_nested(ScanState* state, const char* line, int32_t len, const char* nested1,
                  int32_t len1, const char* nested2, int32_t len2, const char* nested3,
                  int32_t len3) {
  if (len1 == 0) return true;
  if (Search_Algorithm(state, line, nested1, len, len1) == -1) return false;
  if (len2 == 0) return true;
  if (Search_Algorithm(state, line, nested2, len, len2) == -1) return false;
  if (len3 == 0) return true;
  return Search_Algorithm(state, line, nested3, len, len3) != -1;
}

bool holds_markup(const char* line, int32_t len) {
  return std::memchr(line, '<', static_cast<size_t>(len)) != nullptr ||
         std::memchr(line, '>', static_cast<size_t>(len)) != nullptr;
}

}  // namespace

void start_line_scan(LineScan* s, const char* t, const char* mask, const char* nested1,
                     int32_t len1, const char* nested2, int32_t len2, const char* nested3,
                     int32_t len3) {
  s->t = t;
  s->mask = mask;
  s->maskLen = static_cast<int32_t>(std::strlen(mask));
  s->everyLine = mask[0] == '*' && mask[1] == '\0';
  s->nested1 = nested1;
  s->len1 = len1;
  s->nested2 = nested2;
  s->len2 = len2;
  s->nested3 = nested3;
  s->len3 = len3;
  s->start = 0;
  s->searched = 0;
  s->end = INT32_MAX;
  s->midLine = false;
  s->lineFeed = -1;
  s->lineNumber = 0;
  s->hits = 0;
  s->over = false;
}

// A piece after the first begins at the first line feed at from - 1 or
// later: the line before it is an earlier piece's, and so is the rule on
// the bytes that follow it.
void narrow_line_scan(LineScan* s, int32_t from, int32_t to) {
  s->end = to;
  if (from == 0) return;
  s->start = from - 1;
  s->searched = from - 1;
  s->midLine = true;
}

// Lines are found and searched where they lie; nothing at or past t[known]
// is read. The scan ends after the line whose line feed is one of the last
// two bytes; a longer final piece without a line feed is one more line. So a
// line after a line feed is only begun once two more bytes are known, and a
// piece without a line feed waits for the end of the text. The line and
// matcher counts stay in locals until the scan stops, as the hot loop's
// other figures do. A piece's scan ends before the first line that starts
// at its end or later.
void scan_lines(LineScan* s, ScanState* state, int32_t known, bool ended, int32_t hitLimit,
                const HitSink& sink) {
  const char* const t = s->t;
  int32_t start = s->start;
  int32_t searched = s->searched;
  int32_t lineFeedPos = s->lineFeed;
  int64_t lineNumber = s->lineNumber;
  int32_t hits = s->hits;
  bool over = s->over;
  const int32_t end = s->end;
  bool midLine = s->midLine;
  uint64_t matcherCalls = 0;
  // The set's fields in a copy of its own: through s, the compiler would load
  // them again after every call that the loop makes.
  const LineScan set = *s;
  LineFeeds lineFeeds;
  start_line_feeds(&lineFeeds, t);
  if (!over && midLine) {
    const int32_t lineFeed = next_line_feed(&lineFeeds, searched, known);
    if (lineFeed >= 0) {
      lineFeedPos = lineFeed;
      midLine = false;
    } else {
      if (known > searched) searched = known;
      over = ended;
    }
  }
  while (!over && !midLine) {
    if (lineFeedPos >= 0) {
      if (lineFeedPos + 1 >= end) {
        over = true;
        break;
      }
      if (lineFeedPos + 2 >= known) {
        over = ended;
        break;
      }
      start = lineFeedPos + 1;
      searched = start;
      lineFeedPos = -1;
    }
    if (hits >= hitLimit) break;
    if (known == 0) {
      over = ended;
      break;
    }
    // A line feed before goOn lets the next line start without the checks
    // above: the piece goes on past it and two more bytes are known.
    const int32_t goOn = end - 1 < known - 2 ? end - 1 : known - 2;
    for (;;) {
      const char* line = t + start;
      const int32_t lineFeed = next_line_feed(&lineFeeds, searched, known);
      if (lineFeed < 0 && !ended) {
        searched = known;
        break;
      }
      const int32_t len = lineFeed >= 0 ? lineFeed - start : known - start;
      ++lineNumber;
      if (len <= kMaxLineLen && holds_nested(state, line, len, set.nested1, set.len1, set.nested2,
                                             set.len2, set.nested3, set.len3)) {
        bool matches = true;
        if (!set.everyLine) {
          ++matcherCalls;
          state->maskGLOBALlen = set.maskLen;
          state->nameGLOBALlen = len;
          matches = EnhancedMaskTest_OrEmpty(*state, set.mask, 0, line, 0) != 0;
        }
        if (matches && !holds_markup(line, len)) {
          sink.take(sink.context, ScanHit{line, len, lineFeed >= 0, lineNumber, start});
          ++hits;
        }
      }
      if (lineFeed < 0) {
        over = true;
        break;
      }
      if (lineFeed >= goOn || hits >= hitLimit) {
        lineFeedPos = lineFeed;
        break;
      }
      start = lineFeed + 1;
      searched = start;
    }
    if (lineFeedPos < 0) break;
  }
  s->start = start;
  s->searched = searched;
  s->lineFeed = lineFeedPos;
  s->hits = hits;
  s->over = over;
  s->midLine = midLine;
  state->counters.TotalLinesENC += static_cast<uint64_t>(lineNumber - s->lineNumber);
  state->counters.VIVA_Zentavik_invocations_global_counter += matcherCalls;
  s->lineNumber = lineNumber;
}

int32_t Zentavik(ScanState* state, const char* t, const char* mask, int32_t n, const HitSink& sink,
                 const char* nested1, int32_t len1, const char* nested2, int32_t len2,
                 const char* nested3, int32_t len3) {
  if (len1 != 0) WholeChunks_Benchmark(state, t, n, nested1, len1);
  if (n <= 0) return 0;
  LineScan s;
  start_line_scan(&s, t, mask, nested1, len1, nested2, len2, nested3, len3);
  begin_mask_plan(state, mask, s.maskLen);
  scan_lines(&s, state, n, true, INT32_MAX, sink);
  end_mask_plan(state);
  return s.hits;
}

}  // namespace quorvendalis
