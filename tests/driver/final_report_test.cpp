// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "driver.h"
#include "quorvendalis/run_state.h"
#include "report.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

// What a formatter writes onto a FILE*, as a string.
template <typename Format>
std::string captured(Format format) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  format(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

std::string report_of(const ReportFigures& f) {
  return captured([&](FILE* out) { final_report(out, f); });
}

std::string rates_of(const RunTotals& t) {
  return captured([&](FILE* out) { print_decode_rates(out, t); });
}

struct ReportRow {
  const char* name;
  ReportFigures figures;
  const char* want;
};

// 2^32 and 2^31 clocks: the figures keep the low 32 bits as a signed value.
constexpr double k2To32 = 4294967296.0;
constexpr double k2To31 = 2147483648.0;

const ReportRow kReportRows[] = {
    {"nothing searched",
     {.totals = {.timeStart = 500}, .timeEnd = 500, .counters = {}},
     "\n"
     "Total Rough Upload and Decode time: 0 clocks\n"
     "Total Rough Search time: 0 clocks\n"
     "Total time: 0 seconds\n"
     "Total Lines encountered: 0 \n"
     "Total Search(non-mask) function invocations: 0 \n"
     "Total Search(MASK i.e. wildcard) function invocations: 0 \n"
     "Total Karp_Rabin(whole chunks, not lines) hits: 0 \n"
     "Total Karp_Rabin(whole chunks, not lines) time: 0 clocks\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: 0 \n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) time: 0 clocks\n"},
    // One MiB over 3 clocks is 349,525 bytes, 341 KB; over 5 clocks 204 KB.
    // The encoded total differs, so a rate taken from it shows.
    {"every figure its own",
     {.totals = {.timeStart = 1000,
                 .clocksDecode = 12.0,
                 .clocksSearch = 3456.0,
                 .TotalBytesEN = 500000,
                 .TotalBytesDE = 1048576},
      .timeEnd = 1042,
      .counters = {.TotalLinesENC = 1234567,
                   .SearchAlgorithm_invocations_global_counter = 7654321,
                   .VIVA_Zentavik_invocations_global_counter = 89,
                   .Karp_RabinGLOBALhits = 42,
                   .HorspoolGLOBALhits = 43,
                   .clocksG = 3.0,
                   .clocksGH = 5.0}},
     "\n"
     "Total Rough Upload and Decode time: 12 clocks\n"
     "Total Rough Search time: 3,456 clocks\n"
     "Total time: 42 seconds\n"
     "Total Lines encountered: 1,234,567 \n"
     "Total Search(non-mask) function invocations: 7,654,321 \n"
     "Total Search(MASK i.e. wildcard) function invocations: 89 \n"
     "Total Karp_Rabin(whole chunks, not lines) hits: 42 \n"
     "Total Karp_Rabin(whole chunks, not lines) time: 3 clocks\n"
     "Total Karp_Rabin(whole chunks, not lines) performance: 341KB/clock\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: 43 \n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) time: 5 clocks\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) performance: 204KB/clock\n"},
    // Only Horspool's scans took a clock: its rate alone is shown.
    {"one scan timed",
     {.totals = {.timeStart = 7,
                 .clocksDecode = 1.0,
                 .clocksSearch = 1.0,
                 .TotalBytesEN = 4096,
                 .TotalBytesDE = 8192},
      .timeEnd = 8,
      .counters = {.TotalLinesENC = 1,
                   .SearchAlgorithm_invocations_global_counter = 1,
                   .VIVA_Zentavik_invocations_global_counter = 1,
                   .Karp_RabinGLOBALhits = 1000000,
                   .HorspoolGLOBALhits = 1000000,
                   .clocksG = 0.0,
                   .clocksGH = 2.0}},
     "\n"
     "Total Rough Upload and Decode time: 1 clocks\n"
     "Total Rough Search time: 1 clocks\n"
     "Total time: 1 seconds\n"
     "Total Lines encountered: 1 \n"
     "Total Search(non-mask) function invocations: 1 \n"
     "Total Search(MASK i.e. wildcard) function invocations: 1 \n"
     "Total Karp_Rabin(whole chunks, not lines) hits: 1,000,000 \n"
     "Total Karp_Rabin(whole chunks, not lines) time: 0 clocks\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: 1,000,000 \n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) time: 2 clocks\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) performance: 4KB/clock\n"},
    // Past 2^32 only the low 32 bits count, for the times and the rates; at
    // 2^31 the low bits are negative and are widened with their sign.
    {"32-bit figures",
     {.totals = {.clocksDecode = k2To32 + 12.0,
                 .clocksSearch = k2To31,
                 .TotalBytesEN = 1,
                 .TotalBytesDE = 3 * 1024 * 1000 + 5},
      .counters = {.clocksG = k2To32 + 3.0, .clocksGH = k2To31 + k2To32}},
     "\n"
     "Total Rough Upload and Decode time: 12 clocks\n"
     "Total Rough Search time: 18,446,744,071,562,067,968 clocks\n"
     "Total time: 0 seconds\n"
     "Total Lines encountered: 0 \n"
     "Total Search(non-mask) function invocations: 0 \n"
     "Total Search(MASK i.e. wildcard) function invocations: 0 \n"
     "Total Karp_Rabin(whole chunks, not lines) hits: 0 \n"
     "Total Karp_Rabin(whole chunks, not lines) time: 3 clocks\n"
     "Total Karp_Rabin(whole chunks, not lines) performance: 1,000KB/clock\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: 0 \n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) time: "
     "18,446,744,071,562,067,968 clocks\n"
     "Total Boyer-Moore-Horspool(whole chunks, not lines) performance: 0KB/clock\n"},
};

TEST(FinalReport, PrintsEveryFigureInItsLine) {
  for (const ReportRow& row : kReportRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(report_of(row.figures), row.want);
  }
}

struct RatesRow {
  const char* name;
  RunTotals totals;
  const char* want;
};

const RatesRow kRatesRows[] = {
    {"nothing decoded",
     {.clocksDecode = 1.0},
     "Overall decode performance so far: 000,000KB/clock(EN) or 000,000KB/clock(DE)\n"},
    {"rates of the help text",
     {.clocksDecode = 7.0, .TotalBytesEN = 30 * 1024 * 7, .TotalBytesDE = 90 * 1024 * 7 + 1023},
     "Overall decode performance so far: 000,030KB/clock(EN) or 000,090KB/clock(DE)\n"},
    // The remainders are dropped after each division: 10,239 bytes over 5
    // clocks is 2,047 bytes, 1 KB.
    {"remainders dropped",
     {.clocksDecode = 5.0, .TotalBytesEN = 10239, .TotalBytesDE = 10240},
     "Overall decode performance so far: 000,001KB/clock(EN) or 000,002KB/clock(DE)\n"},
    // Only the low six digits are shown.
    {"six digits",
     {.clocksDecode = 1.0, .TotalBytesEN = 1000001ULL * 1024, .TotalBytesDE = 123456789ULL * 1024},
     "Overall decode performance so far: 000,001KB/clock(EN) or 456,789KB/clock(DE)\n"},
    {"32-bit decode time",
     {.clocksDecode = k2To32 + 2.0, .TotalBytesEN = 4096, .TotalBytesDE = 1048576},
     "Overall decode performance so far: 000,002KB/clock(EN) or 000,512KB/clock(DE)\n"},
};

TEST(DecodeRates, PrintsBothRatesOfTheRunSoFar) {
  for (const RatesRow& row : kRatesRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(rates_of(row.totals), row.want);
  }
}

// The k-th reading of this clock is k * k clocks, so that every stretch the
// run times has a length of its own.
int64_t readings = 0;
std::clock_t square_clock() {
  const int64_t k = readings++;
  return static_cast<std::clock_t>(k * k * 1000);
}

// Runs the per-file run over the files of list with the console captured;
// returns the console text.
std::string run_list(const std::string& list, SearchRun* run, RunTotals* t,
                     ScanCounters* counters) {
  quorvendalis_test::ConsoleCapture console;
  run->list = const_cast<char*>(list.data());
  run->listSize = static_cast<int32_t>(list.size());
  const int status = run_file_list(run, t, counters);
  const std::string text = console.text();
  EXPECT_EQ(status, 0);
  return text;
}

void set_field(PatternField* field, const char* text) {
  field->len = static_cast<int32_t>(std::strlen(text));
  std::memcpy(field->text, text, static_cast<size_t>(field->len) + 1);
}

// What a run over three files, scanned as place says, prints in its final
// report and, after the last file, on its rates line, with every clock
// reading of the run's thread k * k clocks and every reading of the
// scanning thread one clock.
struct TimedRun {
  std::string report;
  std::string rates;
};

std::clock_t one_clock() { return 1000; }

TimedRun run_timed(ScanPlace place) {
  const std::string dir = quorvendalis_test::make_temp_dir();
  quorvendalis_test::write_file(dir + "/a.txt", "ab one\nno\nab two\n");
  quorvendalis_test::write_file(dir + "/b.txt", "x ab\n");
  quorvendalis_test::write_file(dir + "/c.txt", std::string(1000000, 'z'));
  const std::string list = dir + "/a.txt\n" + dir + "/b.txt\n" + dir + "/c.txt\n";

  static SearchRun run;
  if (run.buffer == nullptr) run.buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  EXPECT_NE(run.buffer, nullptr);
  static HitFile hitFiles[4];
  for (int n = 0; n < 4; ++n) {
    start_hit_file(&hitFiles[n], std::tmpfile());
    run.hitFiles[n] = &hitFiles[n];
  }
  set_field(&run.sets[0].mask, "*");
  set_field(&run.sets[0].nested[0], "ab");
  set_field(&run.sets[1].mask, "*o*");

  readings = 0;
  processor_clock = square_clock;
  thread_processor_clock = one_clock;
  run.settings = EngineSettings{};
  run.settings.scanPlace = place;
  // One scanning thread, whose readings the figures below count.
  run.settings.scanThreads = 1;
  RunTotals t;
  ScanCounters counters;
  const std::string console = run_list(list, &run, &t, &counters);
  ReportFigures f = take_report_figures(t, counters);
  processor_clock = [] { return std::clock(); };
  thread_processor_clock = this_thread_clock;
  f.timeEnd = f.totals.timeStart;
  const size_t rates = console.rfind("Overall decode performance so far: ");
  return TimedRun{report_of(f), rates == std::string::npos
                                    ? console
                                    : console.substr(rates, console.find('\n', rates) + 1 - rates)};
}

// The figures as a run in turn adds them up: each file's decode, each search
// with its two benchmark scans inside it.
TEST(FinalReport, AddsUpTheTimesOfTheRun) {
  const TimedRun got = run_timed(kScanInTurn);
  // Per file ten readings: the decode (2), set 1's search (2) around its
  // Karp-Rabin (2) and Horspool (2) scans, set 2's search (2). Decodes take
  // 1, 21 and 41 clocks; searches 45 + 17, 145 + 37 and 245 + 57; the scans
  // 7, 27 and 47 (Karp-Rabin) and 11, 31 and 51 (Horspool).
  EXPECT_EQ(got.report,
            "\n"
            "Total Rough Upload and Decode time: 63 clocks\n"
            "Total Rough Search time: 546 clocks\n"
            "Total time: 0 seconds\n"
            "Total Lines encountered: 10 \n"
            "Total Search(non-mask) function invocations: 4 \n"
            "Total Search(MASK i.e. wildcard) function invocations: 4 \n"
            "Total Karp_Rabin(whole chunks, not lines) hits: 3 \n"
            "Total Karp_Rabin(whole chunks, not lines) time: 81 clocks\n"
            "Total Karp_Rabin(whole chunks, not lines) performance: 12KB/clock\n"
            "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: 3 \n"
            "Total Boyer-Moore-Horspool(whole chunks, not lines) time: 93 clocks\n"
            "Total Boyer-Moore-Horspool(whole chunks, not lines) performance: 10KB/clock\n");
  // The third file brings the bytes to 1,000,022 over 63 clocks.
  EXPECT_EQ(got.rates,
            "Overall decode performance so far: 000,015KB/clock(EN) or 000,015KB/clock(DE)\n");
}

// Scanned beside the decode, the scanning thread's processor time is the
// search's and comes off the decode's, and the benchmark scans are timed by
// that thread's clock alone.
TEST(FinalReport, AddsUpTheTimesOfAScanBeside) {
  const TimedRun got = run_timed(kScanBeside);
  // Per file six readings of the run's thread: the decode (2), and each
  // set's report (2). The scanning thread takes 1 clock, off each decode:
  // decodes take 1 - 1, 13 - 1 and 25 - 1 clocks; the sets 5 and 9, 17 and
  // 21, 29 and 33; the scans 0.
  EXPECT_EQ(got.report,
            "\n"
            "Total Rough Upload and Decode time: 37 clocks\n"
            "Total Rough Search time: 114 clocks\n"
            "Total time: 0 seconds\n"
            "Total Lines encountered: 10 \n"
            "Total Search(non-mask) function invocations: 4 \n"
            "Total Search(MASK i.e. wildcard) function invocations: 4 \n"
            "Total Karp_Rabin(whole chunks, not lines) hits: 3 \n"
            "Total Karp_Rabin(whole chunks, not lines) time: 0 clocks\n"
            "Total Boyer-Moore-Horspool(whole chunks, not lines) hits: 3 \n"
            "Total Boyer-Moore-Horspool(whole chunks, not lines) time: 0 clocks\n");
  // A decode of 0 clocks after the first file counts as 1, so the third
  // file brings the bytes to 1,000,022 over 37 clocks.
  EXPECT_EQ(got.rates,
            "Overall decode performance so far: 000,026KB/clock(EN) or 000,026KB/clock(DE)\n");
}

}  // namespace
}  // namespace quorvendalis
