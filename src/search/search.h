// SPDX-License-Identifier: Zlib
// The line search engine: line scanner, benchmark scans, wildcard matcher and
// the five exact-search algorithms.
#pragma once

#include <cstdint>

#include "mask_plan.h"

namespace quorvendalis {

// A hit as the line scanner finds it: the line where it lies in the text,
// whether a line feed follows it there, its number among the text's lines
// (from 1) and its offset in the text.
struct ScanHit {
  const char* line;
  int32_t len;
  bool hasLineFeed;
  int64_t lineNumber;
  int64_t offset;
};

// Where the line scanner hands its hits, one call each, in text order.
struct HitSink {
  void* context;
  void (*take)(void* context, const ScanHit& hit);
};

// What scans count, under the names the final report gives them: 0 at
// start, only ever added to. Kept in 64 bits so that a run over hundreds of
// gigabytes does not print wrapped figures.
struct ScanCounters {
  uint64_t TotalLinesENC = 0;
  uint64_t SearchAlgorithm_invocations_global_counter = 0;
  uint64_t VIVA_Zentavik_invocations_global_counter = 0;
  uint64_t Karp_RabinGLOBALhits = 0;
  uint64_t HorspoolGLOBALhits = 0;
  double clocksG = 0.0;
  double clocksGH = 0.0;
};

// Adds what another scan counted, as if one scan had done both.
ScanCounters& operator+=(ScanCounters& to, const ScanCounters& from);

// Everything one scan works with: its selector, its counters, the bounds of
// the current wildcard match and the mask plan of the set it scans. Each
// scan has its own, so that scans on several threads never meet.
struct ScanState {
  // 0 (Horspool, the default) or 1 to 4 after -SA1 to -SA4.
  int32_t SearchAlgorithm = 0;
  ScanCounters counters;
  // Set by the line scanner before each top-level call of the matcher.
  int32_t maskGLOBALlen = 0;
  int32_t nameGLOBALlen = 0;
  // The plan that begin_mask_plan made, and the mask it was made for; no
  // mask when there is none.
  const char* planMask = nullptr;
  int32_t planMaskLen = 0;
  MaskPlan plan;
};

// The exact searches by their selector (0 to 4), under the names that the
// algorithms' table shows them.
constexpr int32_t kAlgorithmCount = 5;
extern const char* const kAlgorithmNames[kAlgorithmCount];

// First offset of x[0..m-1] in y[0..n-1], or -1, by the algorithm that
// s->SearchAlgorithm selects; counts every call.
int32_t Search_Algorithm(ScanState* s, const char* y, const char* x, int32_t n, int32_t m);

// The five algorithms on their own; each needs 1 <= m <= n.
int32_t HORSPOOL(const char* y, const char* x, int32_t n, int32_t m);
int32_t Brute_Force(const char* y, const char* x, int32_t n, int32_t m);
int32_t Quick_Boyer_Moore(const char* y, const char* x, int32_t n, int32_t m);
int32_t SMITH_Boyer_Moore(const char* y, const char* x, int32_t n, int32_t m);
int32_t Karp_Rabin(const char* y, const char* x, int32_t n, int32_t m);

// Counts x[0..m-1] in t[0..n-1] by Karp-Rabin and by Horspool, each timed on
// its own, into the benchmark counters of s.
void WholeChunks_Benchmark(ScanState* s, const char* t, int32_t n, const char* x, int32_t m);

// The counts of WholeChunks_Benchmark for the occurrences of x whose last
// byte lies in t[from..to), timed by reading; the pieces [0, a), [a, b) and
// so on up to n count what one call over t[0..n) counts.
void benchmark_piece(ScanState* s, const char* t, int32_t from, int32_t to, const char* x,
                     int32_t m, int32_t (*reading)());

// The two untimed counts of WholeChunks_Benchmark, for the microbenchmarks;
// m >= 1.
uint64_t karp_rabin_count(const char* t, int32_t n, const char* x, int32_t m);
uint64_t horspool_count(const char* t, int32_t n, const char* x, int32_t m);

// 1 when mask[i..s.maskGLOBALlen) matches line[j..s.nameGLOBALlen), else 0.
// The mask part holds at most 256 bytes once each run of wildcards with a
// `*` in it counts as one byte, as every mask of pattern entry does.
uint16_t EnhancedMaskTest_OrEmpty(const ScanState& s, const char* mask, int32_t i, const char* line,
                                  int32_t j);

// Compiles mask[0..maskLen) once into s for the calls of
// EnhancedMaskTest_OrEmpty with s and this mask from position 0 that
// follow, until end_mask_plan; the line scanner makes one for each pattern
// set it scans with.
void begin_mask_plan(ScanState* s, const char* mask, int32_t maskLen);
void end_mask_plan(ScanState* s);

// One pattern set's line scan of one text, which can stop where the text
// known so far ends and go on from there once more of it is known.
struct LineScan {
  const char* t;
  const char* mask;
  int32_t maskLen;
  bool everyLine;  // the mask is a lone `*`: the matcher is never called
  const char* nested1;
  int32_t len1;
  const char* nested2;
  int32_t len2;
  const char* nested3;
  int32_t len3;
  int32_t start;     // where the line being looked for starts
  int32_t searched;  // no line feed in t[start..searched)
  int32_t end;       // a line that starts here or later is another piece's
  bool midLine;      // the scan starts inside a line of an earlier piece
  int32_t lineFeed;  // the last line's line feed, while it is open whether a line follows; else -1
  int64_t lineNumber;
  int32_t hits;
  bool over;
};

// Starts a scan of t for the set of mask and nested patterns, at its first line.
void start_line_scan(LineScan* s, const char* t, const char* mask, const char* nested1,
                     int32_t len1, const char* nested2, int32_t len2, const char* nested3,
                     int32_t len3);

// Narrows a scan just started to the piece of lines that start in
// t[from..to), a line being where the text starts or after a line feed;
// their numbers count from 1 at the piece's first line.
void narrow_line_scan(LineScan* s, int32_t from, int32_t to);

// Goes on with the lines of t that t[0..known) decides, hands the hits to
// sink and stops early once s->hits reaches hitLimit, counting into state.
// ended says the text is known bytes long; else it is longer. The mask's
// plan must be current in state.
void scan_lines(LineScan* s, ScanState* state, int32_t known, bool ended, int32_t hitLimit,
                const HitSink& sink);

// Scans t[0..n-1] line by line for one pattern set, counting into state,
// hands every hit to sink in text order, and returns the number of hits of
// this call.
int32_t Zentavik(ScanState* state, const char* t, const char* mask, int32_t n, const HitSink& sink,
                 const char* nested1, int32_t len1, const char* nested2, int32_t len2,
                 const char* nested3, int32_t len3);

}  // namespace quorvendalis
