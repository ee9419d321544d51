// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "output.h"
#include "report.h"

namespace quorvendalis {

namespace {

// Turns the times gathered for each compared algorithm into a printed table and into bars for a
// chart, and adds one set of runs to another. Table and bars both take their median, least and
// most from algorithm_clocks, which sorts one algorithm's rounds. An algorithm is known throughout
// by its row k, the same index in the selectors, times, calls and lines.
const char* grouped(uint64_t value, char* buffer) { return _ui64toaVORPcomma(value, buffer, 10); }

// Horspool's row among those compared, or -1.
int32_t horspool_row(const AlgorithmRuns& runs) {
  for (int32_t k = 0; k < runs.count; ++k)
    if (runs.selectors[k] == 0) return k;
  return -1;
}

}  // namespace

// The processor clock counts a thousand units to a clock reading.
double round_clocks(const AlgorithmRuns& runs, int32_t k, int32_t round) {
  return static_cast<double>(runs.time[k][round]) / 1000.0;
}

// An even number of rounds has the mean of its middle two as its median.
AlgorithmClocks algorithm_clocks(const AlgorithmRuns& runs, int32_t k) {
  double sorted[kMostRounds];
  // The clamp keeps sorted[0] filled and the array within bounds, whatever count of rounds comes
  // in.
  const int32_t n = std::clamp(runs.rounds, 1, kMostRounds);
  for (int32_t r = 0; r < n; ++r) sorted[r] = round_clocks(runs, k, r);
  std::sort(sorted, sorted + n);
  // Rounds of 4, 1, 3 and 2 clocks sort to 1, 2, 3, 4; n / 2 is 2, so the median is (2 + 3) / 2 =
  // 2.5.
  const double median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
  return AlgorithmClocks{median, sorted[0], sorted[n - 1]};
}

void print_algorithm_table(FILE* out, const AlgorithmRuns& runs, uint64_t textBytes) {
  const int32_t horspool = horspool_row(runs);
  const double base = horspool >= 0 ? algorithm_clocks(runs, horspool).median : 0.0;
  std::fprintf(out, "\n");
  std::fprintf(out, "Search clocks of each algorithm over %d round%s:\n", runs.rounds,
               runs.rounds == 1 ? "" : "s");
  std::fprintf(out, "%-18s %12s %12s %12s %16s %16s %10s %8s\n", "Algorithm", "Median", "Least",
               "Most", "Calls", "Lines", "KB/clock", "Ratio");
  for (int32_t k = 0; k < runs.count; ++k) {
    const AlgorithmClocks c = algorithm_clocks(runs, k);
    // One fprintf prints all these figures, so each needs a buffer of its own.
    char median[kNumberBufferSize];
    char least[kNumberBufferSize];
    char most[kNumberBufferSize];
    char calls[kNumberBufferSize];
    char lines[kNumberBufferSize];
    char rate[kNumberBufferSize] = "-";
    char ratio[32] = "-";
    // Without a clock there is nothing to divide by, as in the final report.
    const char* rateText = rate;
    if (clocks_figure(c.median) != 0) rateText = grouped(kb_per_clock(textBytes, c.median), rate);
    // With Horspool's median at 200, a median of 50 gives 0.25. Without a Horspool row base stays
    // 0 and the dash remains.
    if (base > 0.0) std::snprintf(ratio, sizeof ratio, "%.2f", c.median / base);
    std::fprintf(out, "%-18s %12s %12s %12s %16s %16s %10s %8s\n",
                 kAlgorithmNames[runs.selectors[k]], grouped(clocks_figure(c.median), median),
                 grouped(clocks_figure(c.least), least), grouped(clocks_figure(c.most), most),
                 grouped(runs.calls[k], calls), grouped(runs.lines[k], lines), rateText, ratio);
  }
}

// Rows and rounds are matched by index alone, so both sides must hold the same algorithms in the
// same order.
void add_algorithm_runs(AlgorithmRuns* to, const AlgorithmRuns& from) {
  for (int32_t k = 0; k < to->count; ++k) {
    for (int32_t r = 0; r < to->rounds; ++r) to->time[k][r] += from.time[k][r];
    to->calls[k] += from.calls[k];
    to->lines[k] += from.lines[k];
  }
  // Only the first disagreement's place is kept. This must come before the counts are added, or
  // the test would see from's own count.
  if (to->disagreements == 0 && from.disagreements != 0) {
    std::snprintf(to->file, sizeof to->file, "%s", from.file);
    to->set = from.set;
    to->algorithm = from.algorithm;
    to->line = from.line;
  }
  to->disagreements += from.disagreements;
  to->shortOfMemory = to->shortOfMemory || from.shortOfMemory;
}

int32_t algorithm_bars(const AlgorithmRuns& runs, AlgorithmBar bars[kAlgorithmCount]) {
  for (int32_t k = 0; k < runs.count; ++k) {
    const AlgorithmClocks c = algorithm_clocks(runs, k);
    bars[k] = AlgorithmBar{kAlgorithmNames[runs.selectors[k]], c.median, c.least, c.most};
  }
  return runs.count;
}

}  // namespace quorvendalis
