// SPDX-License-Identifier: Zlib
// The engine that searches a file list: each listed file decoded into the
// buffer and scanned for the pattern sets, beside its decoding or in turn
// after it, with every step reported to a sink that the program implements.
#pragma once

#include <cstdint>
#include <ctime>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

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

// Where the search over a list reports, in this order for each file:
// begin_file, then file_decoded, then for each set in use begin_set, its hits
// to hits and end_set. A file that does not open gets cant_open instead, and
// one that does not decode cant_decode after begin_file; nothing follows it,
// unless the settings keep going, when the next file does.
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

// Where each file's scan runs: chosen by the file and the processors the
// process may use, beside its decoding, or in turn after it. Each gives the
// same output.
enum ScanPlace : int32_t { kScanChosen, kScanBeside, kScanInTurn };

// The longest name a file list may hold.
constexpr int32_t kMaxNameLen = 2048;

// The most rounds of a comparison of the algorithms.
constexpr int32_t kMostRounds = 1000;

// A comparison of exact searches on the same texts: each file is decoded
// and searched with the first listed algorithm (selectors 0 to 4) as
// without the comparison, and that search alone is reported to the sink.
// Then each set is scanned again with each listed algorithm on the decoded
// text, round after round, the order turned by one each round so that none
// always scans first, and every such scan's hits are checked against those
// reported. What these scans took and counted is added up here over the
// files and sets: the processor time of each round, and the calls of the
// exact search and lines of one round. The first scan whose hits were not
// those reported is named, with the number of its line where they first
// part.
struct AlgorithmRuns {
  int32_t count = 0;
  int32_t selectors[kAlgorithmCount] = {};
  int32_t rounds = 1;
  std::clock_t time[kAlgorithmCount][kMostRounds] = {};  // in the processor clock's units
  uint64_t calls[kAlgorithmCount] = {};
  uint64_t lines[kAlgorithmCount] = {};
  uint64_t disagreements = 0;
  char file[kMaxNameLen + 1] = "";
  int32_t set = 0;        // 1 to 4
  int32_t algorithm = 0;  // among the listed ones
  int64_t line = 0;
  // A set's hits found no room to be kept, and its scans were not checked.
  bool shortOfMemory = false;
};

// What a search over a list is told by the program: the exact search's
// selector for its scans, where each file's scan runs, for a scan beside the
// decoding how many threads share it and how much text a piece of a set holds
// (0: chosen by the processors and the file), and whether a file that does
// not open or decode is left out instead of ending the run.
struct EngineSettings {
  int32_t SearchAlgorithm = 0;
  ScanPlace scanPlace = kScanChosen;
  int32_t scanThreads = 0;
  int32_t scanThreadsAtMost = 0;  // a bound on the threads chosen, 0 for none
  int32_t scanPieceSize = 0;
  bool keepGoing = false;
};

// Where a hit of a scan lies in its text: its line's offset and number.
struct LinePlace {
  int32_t offset;
  int32_t lineNumber;
};

// Checks a scan's hits against the places of another scan of the same text,
// in order: differs becomes the number of the first line where one of them
// has a hit that the other has not.
struct PlaceCheck {
  const LinePlace* want;
  int32_t count;
  int32_t at = 0;
  int64_t differs = 0;
};
HitSink place_check_sink(PlaceCheck* check);

// Once the scan is over: the first line where the hits differ, or 0.
int64_t end_place_check(PlaceCheck* check);

// The next name of list[0..size) from *pos on, NUL-terminated in name: a
// line ended by a line feed, carriage returns dropped, of 1 to kMaxNameLen
// bytes; empty and over-long lines are skipped. Returns its length, or 0 at
// the end of the list; *pos is then past the name's line feed.
int32_t next_listed_name(const char* list, int32_t size, int32_t* pos, char name[kMaxNameLen + 1]);

// How a search over a list ended.
enum ListStatus : int32_t { kListSearched = 0, kListStopped = 1 };

// Decodes every file named in list[0..listSize) into buffer and searches it
// for the sets in use, reporting each step to sink and adding what its scans
// counted to *counters; kListStopped once a file has ended the run (the sink
// has been told why). A list whose bad files were left out is searched.
// With algorithms (or null), its first one is the selector, each file's sets
// are then scanned by each of them, and their figures are added to it.
ListStatus search_file_list(const char* list, int32_t listSize, char* buffer,
                            const PatternSet sets[4], const EngineSettings& settings,
                            ScanCounters* counters, AlgorithmRuns* algorithms,
                            const SearchSink& sink);

}  // namespace quorvendalis
