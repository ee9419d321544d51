// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decode.h"
#include "driver.h"
#include "output.h"
#include "report.h"
#include "scan_beside.h"
#include "search.h"

namespace quorvendalis {

namespace {

// Returns false once the file has ended the run. A name holding a NUL byte
// names no file: opening it would open a shorter name. The file is opened
// once, and every stage of its decoding reads through that one stream: a
// pipe or a FIFO can be read only once.
//
// A large file is scanned while it is decoded, and its hits wait in the
// buffer until the decode is accepted; the scan's processor time is then the
// search's, and only the rest of the file's is the decode's.
bool search_file(const char* name, int32_t nameLen, char* buffer, const PatternSet sets[4],
                 BesideScan* beside, const SearchSink& sink) {
  ListedFile file{};
  if (std::memchr(name, '\0', static_cast<size_t>(nameLen)) != nullptr ||
      !open_listed_file(name, &file)) {
    sink.cant_open(sink.context, name);
    return false;
  }
  sink.begin_file(sink.context, name);
  const int32_t start = clock_reading();
  TextProgress progress;
  const bool besides =
      scan_beside_pays(file, sets) && start_beside_scan(beside, buffer, sets, &progress);
  const DecodeResult result =
      decode_file(file, buffer, kDecodeBufferSize, besides ? &progress : nullptr);
  // Nothing was written to the file, so closing it cannot lose anything.
  std::fclose(file.f);
  if (!result.ok) {
    if (besides) abandon_beside_scan(beside);
    sink.cant_decode(sink.context, name, result.message);
    return false;
  }
  // A scan whose thread could not start again after the fast path declined
  // is done in turn.
  const bool scanned = besides && beside->running;
  const int32_t clocksScan = scanned ? finish_beside_scan(beside, result.decodedLength) : 0;
  FileFigures figures;
  // A file that cannot be measured by seeking counts what was read from it.
  figures.sizeOnDisk = file.diskSize >= 0 ? static_cast<uint64_t>(file.diskSize) : result.bytesRead;
  figures.decodedLength = result.decodedLength;
  const int32_t end = clock_reading();
  figures.clocksDecode = std::max(end - start - clocksScan, 0);
  sink.file_decoded(sink.context, figures);
  if (scanned) {
    report_beside_scan(beside, result.decodedLength, sink);
    return true;
  }
  for (int n = 0; n < 4; ++n)
    if (sets[n].mask.len != 0) search_set_in_turn(buffer, result.decodedLength, sets[n], n, sink);
  return true;
}

}  // namespace

int search_file_list(const char* list, int32_t listSize, char* buffer, const PatternSet sets[4],
                     const SearchSink& sink) {
  char name[kMaxNameLen + 1];
  int32_t pos = 0;
  BesideScan beside;
  int status = 0;
  for (;;) {
    const int32_t nameLen = next_listed_name(list, listSize, &pos, name);
    if (nameLen == 0) break;
    if (!search_file(name, nameLen, buffer, sets, &beside, sink)) {
      status = 1;
      break;
    }
  }
  std::free(beside.places);
  return status;
}

int run_file_list(SearchRun* run, RunTotals* totals) {
  ConsoleSink console;
  for (int n = 0; n < 4; ++n) console.hitFiles[n] = run->hitFiles[n];
  console.totals = totals;
  console.json = run->json;
  return search_file_list(run->list, run->listSize, run->buffer, run->sets, console_sink(&console));
}

int run_search(SearchRun* run) {
  RunTotals totals;
  totals.timeStart = static_cast<int32_t>(std::time(nullptr));
  int status = run_file_list(run, &totals);
  if (status != 0) return status;
  hold_back_interrupts();
  final_report(stdout, take_report_figures(totals));
  return end_hit_files(run->hitFiles, totals);
}

}  // namespace quorvendalis
