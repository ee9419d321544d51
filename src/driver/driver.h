// SPDX-License-Identifier: Zlib
// The search-mode driver: the help text, set-up and pattern entry, the
// serial run of the engine over its list and the final report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine.h"
#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"

namespace quorvendalis {

// Fills a closed standard descriptor with /dev/null and ignores SIGPIPE,
// before anything is opened; false if a descriptor could not be filled.
bool keep_standard_streams_apart();

// SIGINT, SIGTERM and SIGHUP end the process by their default action, after
// writing out the whole hit lines waiting and removing a compressor job's
// temporary output file.
void handle_interrupts();

// The hit files that an interrupt writes out.
void write_out_on_interrupt(HitFile files[4]);

// For a process forked from a run: SIGINT, SIGTERM and SIGHUP go back to
// their default action, except those ignored at start, and no signal is held
// back.
void let_go_of_interrupts();

// Calls stop, which must be async-signal-safe, when an interrupt is about to
// end the process, before the hit files are written out.
void stop_on_interrupt(void (*stop)());

// Holds back the interrupts until the process ends: a run that has begun its
// final report completes.
void hold_back_interrupts();

// The banner and help text that every search run prints first.
void print_help_text();

// The ten lines of the pattern note.
void print_pattern_note();

// Everything a search run sets up once and keeps until the process ends.
struct SearchRun {
  char* buffer = nullptr;
  char* list = nullptr;  // the file list, read whole
  int32_t listSize = 0;
  HitFile* hitFiles[4] = {nullptr, nullptr, nullptr, nullptr};
  PatternSet sets[4];
  FILE* json = nullptr;              // where the hits go as JSON lines too, if anywhere
  ReportJson* reportJson = nullptr;  // where the final report goes as JSON too
  PageCollector* page = nullptr;     // what collects a report page, if anything
  // The algorithms that the search settings compare, if any: their table
  // follows the run's own console.
  AlgorithmRuns* algorithms = nullptr;
  // How its searches run: the selector that the command line or the task
  // chose, where each file's scan runs, and whether failed files are left out.
  EngineSettings settings;
};

// How a program sets up its run, each step in the one order of set-up: the
// help text, the decode buffer, the file list and its size line, the hit
// files, then pattern entry.
struct SetUp {
  // The file list to read; when null, the list is another run's and only
  // its size line is printed, with listSize.
  const char* listName = nullptr;
  int32_t listSize = 0;
  // Called once the list is read, before anything waits for the console.
  void (*listRead)(void* context, const SearchRun& run) = nullptr;
  void* context = nullptr;
  // Whether this run writes the hit files, in the working directory.
  bool hitFiles = true;
  // Recorded answers to read, with their prompts on the console, instead of
  // the answers on standard input.
  const char* answers = nullptr;
  int32_t answersSize = 0;
  // Whether the pattern note and the prompts are shown: not for answers
  // given on a command line.
  bool prompts = true;
};

// All of set-up as how says, into *run; returns 0, or 1 after printing the
// failure.
int set_up_search_run(const SetUp& how, SearchRun* run);

// Sets from recorded answers, read by the program's own pattern entry with
// its prompts on prompts (or nowhere, when null).
int sets_from_answers(const char* answers, int32_t size, FILE* prompts, PatternSet sets[4]);

// The exit status once the console is written out: 1 after reporting lost
// console output.
int end_console(int status);

// Asks for up to four pattern sets on out, reading the answers from in;
// returns 0, or 1 after refusing an over-long answer.
int read_pattern_sets(FILE* in, FILE* out, PatternSet sets[4]);

// The serial run's search over its list, to the console and the hit files,
// with what its scans counted added to *counters; returns 0, or 1 once a
// file has ended the run.
int run_file_list(SearchRun* run, RunTotals* totals, ScanCounters* counters);

// The per-file run, the final report and the completed hit files; returns
// the exit status.
int run_search(SearchRun* run);

// Search mode from the help text to the end, with the command line's
// settings; returns the exit status.
int search_main(const char* listName, const EngineSettings& settings);

}  // namespace quorvendalis
