// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"

namespace quorvendalis {

namespace {

const char* grouped(uint64_t value, char* buffer) { return _ui64toaVORPcomma(value, buffer, 10); }

// The low six digits of the zero-padded form, comma and leading zeros kept.
const char* six_digits(uint64_t value, char* buffer) {
  // Only the tail of the text is returned, so 1234567 shows as 234,567 and 42 as 000,042.
  return _ui64toaVORPzerocomma(value, buffer, 10) + kSixDigitsOffset;
}

}  // namespace

// Copies the global counters and the time into one value, so that final_report formats from its
// argument alone and reads no global itself.
ReportFigures take_report_figures(const RunTotals& totals) {
  ReportFigures f;
  f.totals = totals;
  f.timeEnd = static_cast<int32_t>(std::time(nullptr));
  f.TotalLinesENC = TotalLinesENC;
  f.SearchAlgorithm_invocations_global_counter = SearchAlgorithm_invocations_global_counter;
  f.VIVA_Zentavik_invocations_global_counter = VIVA_Zentavik_invocations_global_counter;
  f.Karp_RabinGLOBALhits = Karp_RabinGLOBALhits;
  f.HorspoolGLOBALhits = HorspoolGLOBALhits;
  f.clocksG = clocksG;
  f.clocksGH = clocksGH;
  return f;
}

// The whole clocks are cut to their low 32 bits; going through 64 bits keeps
// a total past 2^31 defined, where a direct conversion would not be.
uint64_t clocks_figure(double clocks) {
  // For example, 3000000000 clocks become -1294967296 here, and the sign-extending return turns
  // that into 18446744072414584320.
  const auto low = static_cast<int32_t>(static_cast<int64_t>(clocks));
  return static_cast<uint64_t>(static_cast<int64_t>(low));
}

uint64_t kb_per_clock(uint64_t bytes, double clocks) {
  // Each division drops its own remainder: 10485760 bytes over 100 clocks give 104857, then 102.
  // Fewer than 1024 bytes per clock give 0.
  return bytes / clocks_figure(clocks) / 1024;
}

// Two buffers are needed because both texts must exist together when fprintf reads them; with a
// shared one the second conversion would overwrite the first. Both rates divide by the decode
// clocks, whose figure must not be 0 by then.
void print_decode_rates(FILE* out, const RunTotals& totals) {
  char en[kNumberBufferSize];
  char de[kNumberBufferSize];
  std::fprintf(out, "Overall decode performance so far: %sKB/clock(EN) or %sKB/clock(DE)\n",
               six_digits(kb_per_clock(totals.TotalBytesEN, totals.clocksDecode), en),
               six_digits(kb_per_clock(totals.TotalBytesDE, totals.clocksDecode), de));
}

void final_report(FILE* out, const ReportFigures& f) {
  // One buffer serves the whole block, since each fprintf formats a single number and is done with
  // it before the next conversion overwrites it.
  char b[kNumberBufferSize];
  std::fprintf(out, "\n");
  std::fprintf(out, "Total Rough Upload and Decode time: %s clocks\n",
               grouped(clocks_figure(f.totals.clocksDecode), b));
  std::fprintf(out, "Total Rough Search time: %s clocks\n",
               grouped(clocks_figure(f.totals.clocksSearch), b));
  std::fprintf(out, "Total time: %d seconds\n", f.timeEnd - f.totals.timeStart);
  std::fprintf(out, "Total Lines encountered: %s \n", grouped(f.TotalLinesENC, b));
  std::fprintf(out, "Total Search(non-mask) function invocations: %s \n",
               grouped(f.SearchAlgorithm_invocations_global_counter, b));
  std::fprintf(out, "Total Search(MASK i.e. wildcard) function invocations: %s \n",
               grouped(f.VIVA_Zentavik_invocations_global_counter, b));
  std::fprintf(out, "Total Karp_Rabin(whole chunks, not lines) hits: %s \n",
               grouped(f.Karp_RabinGLOBALhits, b));
  std::fprintf(out, "Total Karp_Rabin(whole chunks, not lines) time: %s clocks\n",
               grouped(clocks_figure(f.clocksG), b));
  // Without a clock there is nothing to divide by, and no rate line.
  if (clocks_figure(f.clocksG) != 0)
    std::fprintf(out, "Total Karp_Rabin(whole chunks, not lines) performance: %sKB/clock\n",
                 grouped(kb_per_clock(f.totals.TotalBytesDE, f.clocksG), b));
  std::fprintf(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: %s \n",
               grouped(f.HorspoolGLOBALhits, b));
  std::fprintf(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) time: %s clocks\n",
               grouped(clocks_figure(f.clocksGH), b));
  // The test is on the cut figure, not on the double: 0.5 and 4294967296.0 both come out as 0. The
  // rate sets the decoded bytes of the whole run against the time in clocksGH alone.
  if (clocks_figure(f.clocksGH) != 0)
    std::fprintf(out,
                 "Total Boyer-Moore-Horspool(whole chunks, not lines) performance: %sKB/clock\n",
                 grouped(kb_per_clock(f.totals.TotalBytesDE, f.clocksGH), b));
}

}  // namespace quorvendalis
