// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algorithm_runs.h"
#include "decode.h"
#include "engine.h"
#include "scan_beside.h"
#include "search.h"

namespace quorvendalis {

namespace {

// What the search over one list works with from file to file: the decode's
// room, the scan in turn's state, whose counters are the list's, and the
// scan beside.
struct ListScan {
  char* buffer;
  const PatternSet* sets;
  EngineSettings settings;
  DecodeRoom* room;
  ScanState state;
  BesideScan beside;
  AlgorithmScan* algorithms;  // where the settings compare algorithms
};

// Returns false for a file that does not open or decode. A name holding a NUL byte
// names no file: opening it would open a shorter name. The file is opened
// once, and every stage of its decoding reads through that one stream: a
// pipe or a FIFO can be read only once.
//
// A large file is scanned while it is decoded, on threads that share its
// sets and their pieces, and its hits wait in the buffer until the decode is
// accepted; the threads' processor time is then the search's, and only the
// rest of the file's is the decode's.
bool search_file(const char* name, int32_t nameLen, ListScan* l, const SearchSink& sink) {
  const PatternSet* const sets = l->sets;
  char* const buffer = l->buffer;
  BesideScan* const beside = &l->beside;
  ListedFile file{};
  if (std::memchr(name, '\0', static_cast<size_t>(nameLen)) != nullptr ||
      !open_listed_file(name, &file)) {
    sink.cant_open(sink.context, name);
    return false;
  }
  sink.begin_file(sink.context, name);
  const int32_t start = clock_reading();
  TextProgress progress;
  const int32_t threads = beside_scan_threads(file, sets, l->settings);
  const bool besides =
      threads > 0 && start_beside_scan(beside, buffer, sets, threads, l->settings, &progress);
  const DecodeResult result =
      decode_file(file, buffer, kDecodeBufferSize, besides ? &progress : nullptr, l->room);
  // Nothing was written to the file, so closing it cannot lose anything.
  std::fclose(file.f);
  if (!result.ok) {
    if (besides) abandon_beside_scan(beside);
    sink.cant_decode(sink.context, name, result.message);
    return false;
  }
  // A scan whose threads could not start again after the fast path
  // declined is done in turn.
  const bool scanned = besides && beside_scan_running(*beside);
  const int32_t clocksScan = scanned ? finish_beside_scan(beside, result.decodedLength) : 0;
  FileFigures figures;
  // A file that cannot be measured by seeking counts what was read from it.
  figures.sizeOnDisk = file.diskSize >= 0 ? static_cast<uint64_t>(file.diskSize) : result.bytesRead;
  figures.decodedLength = result.decodedLength;
  const int32_t end = clock_reading();
  figures.clocksDecode = std::max(end - start - clocksScan, 0);
  sink.file_decoded(sink.context, figures);
  if (scanned) {
    report_beside_scan(beside, result.decodedLength, &l->state.counters, sink);
  } else {
    for (int n = 0; n < 4; ++n)
      if (sets[n].mask.len != 0)
        search_set_in_turn(&l->state, buffer, result.decodedLength, sets[n], n, sink);
  }
  if (l->algorithms != nullptr)
    compare_algorithms(l->algorithms, l->settings, beside, threads, name, buffer,
                       result.decodedLength, sets);
  return true;
}

}  // namespace

ListStatus search_file_list(const char* list, int32_t listSize, char* buffer,
                            const PatternSet sets[4], const EngineSettings& settings,
                            ScanCounters* counters, AlgorithmRuns* algorithms,
                            const SearchSink& sink) {
  ListScan scan;
  ListScan* const l = &scan;
  l->buffer = buffer;
  l->sets = sets;
  l->settings = settings;
  // Without memory for a room of its own, each decode makes one.
  l->room = new_decode_room();
  l->state.SearchAlgorithm = settings.SearchAlgorithm;
  l->algorithms = nullptr;
  AlgorithmRuns* runs = algorithms;
  SearchSink reported = sink;
  if (runs != nullptr && runs->count > 0) {
    l->state.SearchAlgorithm = runs->selectors[0];
    l->settings.SearchAlgorithm = runs->selectors[0];
    l->algorithms = new_algorithm_scan(runs);
    // Without memory for the comparison, the run is the first algorithm's.
    if (l->algorithms == nullptr) runs->shortOfMemory = true;
    if (l->algorithms != nullptr) reported = keeping_sink(l->algorithms, sink);
  }
  char name[kMaxNameLen + 1];
  int32_t pos = 0;
  ListStatus status = kListSearched;
  for (;;) {
    const int32_t nameLen = next_listed_name(list, listSize, &pos, name);
    if (nameLen == 0) break;
    if (!search_file(name, nameLen, l, reported) && !settings.keepGoing) {
      status = kListStopped;
      break;
    }
  }
  *counters += l->state.counters;
  free_beside_scan(&l->beside);
  free_algorithm_scan(l->algorithms);
  free_decode_room(l->room);
  return status;
}

}  // namespace quorvendalis
