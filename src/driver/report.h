// SPDX-License-Identifier: Zlib
// The figures of a search run: the run totals, the value the final report
// formats, and the two formatters.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quorvendalis {

// The totals of a search run, kept by the per-file run and printed by the
// rates line and the final report. Only ever added to.
struct RunTotals {
  int32_t timeStart = 0;
  double clocksDecode = 0.0;
  double clocksSearch = 0.0;
  uint64_t TotalBytesEN = 0;
  uint64_t TotalBytesDE = 0;
  uint64_t hitsPattern[4] = {0, 0, 0, 0};
  bool hadHitsPattern[4] = {false, false, false, false};
};

// Everything the final report prints, taken at one moment: the run counters
// under their own names, the run totals and the calendar time of the report.
struct ReportFigures {
  RunTotals totals;
  int32_t timeEnd = 0;
  uint64_t TotalLinesENC = 0;
  uint64_t SearchAlgorithm_invocations_global_counter = 0;
  uint64_t VIVA_Zentavik_invocations_global_counter = 0;
  uint64_t Karp_RabinGLOBALhits = 0;
  uint64_t HorspoolGLOBALhits = 0;
  double clocksG = 0.0;
  double clocksGH = 0.0;
};

// The run counters as they stand, with totals, and the calendar time now.
ReportFigures take_report_figures(const RunTotals& totals);

// A clock total as the figures show it: truncated to 32 bits, sign kept.
uint64_t clocks_figure(double clocks);

// Kilobytes per clock: bytes over the clock figure, then over 1024, the
// remainders dropped. The clock figure must not be 0.
uint64_t kb_per_clock(uint64_t bytes, double clocks);

// The decode rates of the run so far, one line.
void print_decode_rates(FILE* out, const RunTotals& totals);

// The block of run totals, timings and rates, from its empty first line to
// the last rate line.
void final_report(FILE* out, const ReportFigures& figures);

}  // namespace quorvendalis
