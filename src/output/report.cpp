// SPDX-License-Identifier: Zlib
#include "report.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "output.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

namespace {

const char* grouped(uint64_t value, char* buffer) { return _ui64toaVORPcomma(value, buffer, 10); }

// The low six digits of the zero-padded form, comma and leading zeros kept.
const char* six_digits(uint64_t value, char* buffer) {
  return _ui64toaVORPzerocomma(value, buffer, 10) + kSixDigitsOffset;
}

}  // namespace

void add_report_figures(ReportFigures* to, const ReportFigures& from) {
  RunTotals& t = to->totals;
  t.clocksDecode += from.totals.clocksDecode;
  t.clocksSearch += from.totals.clocksSearch;
  t.TotalBytesEN += from.totals.TotalBytesEN;
  t.TotalBytesDE += from.totals.TotalBytesDE;
  for (int n = 0; n < 4; ++n) {
    t.hitsPattern[n] += from.totals.hitsPattern[n];
    t.hadHitsPattern[n] = t.hadHitsPattern[n] || from.totals.hadHitsPattern[n];
  }
  t.filesLeftOut += from.totals.filesLeftOut;
  to->counters += from.counters;
}

// Each file enters the byte totals as an unsigned 32-bit value: a size on
// disk past 4 GiB adds only its low 32 bits. The decoded length is below
// 2^31, so its cast loses nothing.
void add_file_figures(RunTotals* totals, const FileFigures& file) {
  totals->clocksDecode += file.clocksDecode;
  if (totals->clocksDecode == 0.0) totals->clocksDecode = 1.0;
  totals->TotalBytesEN += static_cast<uint32_t>(file.sizeOnDisk);
  totals->TotalBytesDE += static_cast<uint32_t>(file.decodedLength);
}

void add_set_figures(RunTotals* totals, const SetFigures& set) {
  const int n = set.set - 1;
  totals->hitsPattern[n] += static_cast<uint64_t>(set.hits);
  if (totals->hitsPattern[n] != 0) totals->hadHitsPattern[n] = true;
  totals->clocksSearch += set.clocksSearch;
}

void print_file_start(FILE* out, const char* name) {
  std::fprintf(out, "Processing %s ...\n", name);
  std::fprintf(out, "Doing DECODE from HDD to RAM ...\n");
}

void print_decoded_size(FILE* out, int32_t decodedLength) {
  char number[kNumberBufferSize];
  std::fprintf(out, "\n");
  std::fprintf(out, "Quorvendalis decoded buffer size: %s\n",
               grouped(static_cast<uint64_t>(decodedLength), number));
}

void print_set_start(FILE* out, int set) {
  std::fprintf(out, "Doing SEARCH for Pattern%d at once and flushing hit-sentences ...\n", set);
}

void print_set_found(FILE* out, uint64_t total, bool nested) {
  char number[kNumberBufferSize];
  const char* figure = grouped(total, number);
  if (!nested)
    std::fprintf(out, "Found %s case-insensitive and unexact matches(hits), so far.\n", figure);
  else
    std::fprintf(out, "Found %s case-sensitive and unexact matches(hits), so far.\n", figure);
}

void print_cant_open(FILE* out, const char* name) {
  std::fprintf(out, "Quorvendalis: Can't open %s file.\n", name);
}

// The console text before the failure goes out first, so that a log of both
// streams shows the message after it, not inside a line of it.
void print_decode_failure(FILE* console, const char* message) {
  std::fflush(console);
  std::fprintf(stderr, "%s: %s\n", prog, message);
}

void print_left_out(FILE* console, const char* name) {
  std::fflush(console);
  std::fprintf(stderr, "Quorvendalis: Can't open %s file.\n", name);
}

ReportFigures take_report_figures(const RunTotals& totals, const ScanCounters& counters) {
  ReportFigures f;
  f.totals = totals;
  f.timeEnd = static_cast<int32_t>(std::time(nullptr));
  f.counters = counters;
  return f;
}

// The whole clocks are cut to their low 32 bits; going through 64 bits keeps
// a total past 2^31 defined, where a direct conversion would not be.
uint64_t clocks_figure(double clocks) {
  const auto low = static_cast<int32_t>(static_cast<int64_t>(clocks));
  return static_cast<uint64_t>(static_cast<int64_t>(low));
}

uint64_t kb_per_clock(uint64_t bytes, double clocks) {
  return bytes / clocks_figure(clocks) / 1024;
}

void print_decode_rates(FILE* out, const RunTotals& totals) {
  char en[kNumberBufferSize];
  char de[kNumberBufferSize];
  std::fprintf(out, "Overall decode performance so far: %sKB/clock(EN) or %sKB/clock(DE)\n",
               six_digits(kb_per_clock(totals.TotalBytesEN, totals.clocksDecode), en),
               six_digits(kb_per_clock(totals.TotalBytesDE, totals.clocksDecode), de));
}

void final_report(FILE* out, const ReportFigures& figures) {
  const RunTotals& t = figures.totals;
  const ScanCounters& f = figures.counters;
  char b[kNumberBufferSize];
  std::fprintf(out, "\n");
  std::fprintf(out, "Total Rough Upload and Decode time: %s clocks\n",
               grouped(clocks_figure(t.clocksDecode), b));
  std::fprintf(out, "Total Rough Search time: %s clocks\n",
               grouped(clocks_figure(t.clocksSearch), b));
  std::fprintf(out, "Total time: %d seconds\n", figures.timeEnd - t.timeStart);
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
                 grouped(kb_per_clock(t.TotalBytesDE, f.clocksG), b));
  std::fprintf(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: %s \n",
               grouped(f.HorspoolGLOBALhits, b));
  std::fprintf(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) time: %s clocks\n",
               grouped(clocks_figure(f.clocksGH), b));
  if (clocks_figure(f.clocksGH) != 0)
    std::fprintf(out,
                 "Total Boyer-Moore-Horspool(whole chunks, not lines) performance: %sKB/clock\n",
                 grouped(kb_per_clock(t.TotalBytesDE, f.clocksGH), b));
  if (t.keepGoing)
    std::fprintf(out, "Total files left out(not opened or not decoded): %s \n",
                 grouped(t.filesLeftOut, b));
}

// Footers go only to the hit files whose pattern set had a hit. A hit file
// that lost writes (a full disk, say) must not end as a success.
int end_hit_files(HitFile* const files[4], const RunTotals& totals) {
  for (int n = 0; n < 4; ++n)
    if (totals.hadHitsPattern[n]) write_hit_file_footer(files[n]);
  bool written = true;
  for (int n = 0; n < 4; ++n) {
    if (!flush_hit_file(files[n])) {
      std::printf("Quorvendalis: Can't write %s file.\n", kHitFileNames[n]);
      written = false;
    }
  }
  if (!written) return 1;
  if (totals.filesLeftOut != 0) {
    std::printf("Quorvendalis: Done, with files left out.\n");
    return 2;
  }
  std::printf("Quorvendalis: Done successfully.\n");
  return 0;
}

}  // namespace quorvendalis
