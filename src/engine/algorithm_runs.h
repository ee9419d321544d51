// SPDX-License-Identifier: Zlib
// The comparison of algorithms on a file's text once the file is reported:
// each listed algorithm scans every set again, and its hits are checked
// against those the file reported.
#pragma once

#include <cstdint>

#include "engine.h"
#include "scan_beside.h"
#include "search.h"

namespace quorvendalis {

// The hits of a set as the file reported them, as places in the text;
// failed once they found no room.
struct PlaceList {
  LinePlace* places = nullptr;
  int32_t count = 0;
  int32_t room = 0;
  bool failed = false;
};

// What the comparison keeps from file to file: the reported hits of each
// set, the sink they went to, a scan state for each algorithm's scans in
// turn, and the check of the scan under way.
struct AlgorithmScan {
  PlaceList shown[4];
  SearchSink to{};
  int set = 0;  // whose hits come, 0 to 3
  ScanState states[kAlgorithmCount];
  AlgorithmRuns* runs = nullptr;
  const char* name = nullptr;
  int32_t algorithm = 0;
  PlaceCheck check{nullptr, 0};
};

// A comparison of runs's algorithms, or null without memory.
AlgorithmScan* new_algorithm_scan(AlgorithmRuns* runs);
void free_algorithm_scan(AlgorithmScan* scan);

// A sink that keeps the places of the hits reported to it for scan, and
// hands every report on to to.
SearchSink keeping_sink(AlgorithmScan* scan, const SearchSink& to);

// Scans each set in use of buffer[0..decodedLength), the text of the file
// name just reported through the keeping sink, with each algorithm for each
// round, the order turned by one a round, and checks each scan's hits
// against those kept. Where threads is not 0 each scan is cut into pieces
// on that many threads, as beside the decoding, one scan after the other.
void compare_algorithms(AlgorithmScan* scan, const EngineSettings& settings, BesideScan* beside,
                        int32_t threads, const char* name, const char* buffer,
                        int32_t decodedLength, const PatternSet sets[4]);

}  // namespace quorvendalis
