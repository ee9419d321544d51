// SPDX-License-Identifier: Zlib
// The figures of a search run as values, the sink that the search over a list
// reports them to, and the formatters that print them: the per-file lines,
// the rates line and the final report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "output.h"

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

// Adds the counters and totals of from to *to, as if the files of both had
// been searched in one run; the start and end times of *to stay.
void add_report_figures(ReportFigures* to, const ReportFigures& from);

// A listed file's figures once it is decoded: its size on disk (what was
// read from it where it has no size), its decoded length and the clocks of
// its decoding.
struct FileFigures {
  uint64_t sizeOnDisk = 0;
  int32_t decodedLength = 0;
  double clocksDecode = 0.0;
};

// One pattern set's search of one file: the set (1 to 4), whether its first
// nested pattern is given, the hits of this file and the clocks it took.
struct SetFigures {
  int set = 0;
  bool nested = false;
  int32_t hits = 0;
  double clocksSearch = 0.0;
};

// Adds a decoded file to the totals; the decode time is never left at 0, as
// the rates divide by it.
void add_file_figures(RunTotals* totals, const FileFigures& file);

// Adds one set's search of one file to the totals.
void add_set_figures(RunTotals* totals, const SetFigures& set);

// Where the search over a list reports, in this order for each file:
// begin_file, then file_decoded, then for each set in use begin_set, its hits
// to hits and end_set. A file that ends the run gets cant_open or, after
// begin_file, cant_decode instead, and nothing follows it.
struct SearchSink {
  void* context;
  void (*begin_file)(void* context, const char* name);
  void (*file_decoded)(void* context, const FileFigures& file);
  void (*begin_set)(void* context, int set);
  HitSink hits;
  void (*end_set)(void* context, const SetFigures& set);
  void (*cant_open)(void* context, const char* name);
  void (*cant_decode)(void* context, const char* name, const char* message);
};

// The serial run's sink: the console on stdout, the hit files, and the run
// totals as they grow. hitsSTATIC is the running hit number of the run. json,
// when not null, gets every hit as one JSON line as well.
struct ConsoleSink {
  HitFile* hitFiles[4] = {nullptr, nullptr, nullptr, nullptr};
  RunTotals* totals = nullptr;
  uint64_t hitsSTATIC = 0;
  int set = 0;
  FILE* json = nullptr;
  const char* fileName = nullptr;
};

// A sink that writes to console.
SearchSink console_sink(ConsoleSink* console);

// The lines before a file's decoding.
void print_file_start(FILE* out, const char* name);

// The lines after a file's decoding: an empty line and the decoded size.
void print_decoded_size(FILE* out, int32_t decodedLength);

// The progress line before a set's search.
void print_set_start(FILE* out, int set);

// The set's hit total so far, after its search of a file.
void print_set_found(FILE* out, uint64_t total, bool nested);

// The line of a listed file that does not open.
void print_cant_open(FILE* out, const char* name);

// A decode failure on standard error, after the console text before it.
void print_decode_failure(const char* message);

// One hit as a JSON line: the hit's number, the file, the set, the line's
// number in its file and offset in its text, and the text without its line
// feed. Bytes that are not UTF-8 go in base64 under file_base64 or
// text_base64.
void write_hit_json(FILE* out, uint64_t number, const char* fileName, int set, const ScanHit& hit);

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
