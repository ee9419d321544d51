// SPDX-License-Identifier: Zlib
// The scans of a file's sets by each algorithm of a comparison, in turn on
// the run's thread after the decode.
#pragma once

#include <cstdint>

#include "engine.h"
#include "search.h"

namespace quorvendalis {

// The hits of a set's reported scan, as places in the text; failed once
// they found no room.
struct PlaceList {
  LinePlace* places = nullptr;
  int32_t count = 0;
  int32_t room = 0;
  bool failed = false;
};

// What the comparison keeps from file to file: a scan state for each listed
// algorithm but the reported one, whose counters are the run's, and the
// reported hits of each set.
struct AlgorithmScan {
  ScanState states[kAlgorithmCount];
  PlaceList shown[4];
};

// A scan of a new run's comparison, or null without memory.
AlgorithmScan* new_algorithm_scan(const AlgorithmRuns& runs);
void free_algorithm_scan(AlgorithmScan* scan);

// Scans every set in use of buffer[0..decodedLength), the text of the file
// name, with each algorithm of runs for each round. The first algorithm's
// first scans are reported to sink, counting into state as a scan in turn
// does; their places are kept in scan, and the other scans checked against
// them.
void search_sets_by_algorithms(AlgorithmScan* scan, AlgorithmRuns* runs, ScanState* state,
                               const char* name, const char* buffer, int32_t decodedLength,
                               const PatternSet sets[4], const SearchSink& sink);

}  // namespace quorvendalis
