// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "decode.h"
#include "driver.h"
#include "output.h"
#include "report.h"
#include "search.h"

namespace quorvendalis {

namespace {

void search_pattern_sets(const char* buffer, int32_t decoded, const PatternSet sets[4],
                         const SearchSink& sink) {
  for (int n = 0; n < 4; ++n) {
    const PatternSet& set = sets[n];
    if (set.mask.len == 0) continue;
    const int32_t start = clock_reading();
    sink.begin_set(sink.context, n + 1);
    SetFigures figures;
    figures.set = n + 1;
    figures.nested = set.nested[0].len != 0;
    figures.hits =
        Zentavik(buffer, set.mask.text, decoded, sink.hits, set.nested[0].text, set.nested[0].len,
                 set.nested[1].text, set.nested[1].len, set.nested[2].text, set.nested[2].len);
    const int32_t end = clock_reading();
    figures.clocksSearch = end - start;
    sink.end_set(sink.context, figures);
  }
}

// Returns false once the file has ended the run. A name holding a NUL byte
// names no file: opening it would open a shorter name. The file is opened
// once, and every stage of its decoding reads through that one stream: a
// pipe or a FIFO can be read only once.
bool search_file(const char* name, int32_t nameLen, char* buffer, const PatternSet sets[4],
                 const SearchSink& sink) {
  ListedFile file{};
  if (std::memchr(name, '\0', static_cast<size_t>(nameLen)) != nullptr ||
      !open_listed_file(name, &file)) {
    sink.cant_open(sink.context, name);
    return false;
  }
  sink.begin_file(sink.context, name);
  const int32_t start = clock_reading();
  const DecodeResult result = decode_file(file, buffer, kDecodeBufferSize);
  // Nothing was written to the file, so closing it cannot lose anything.
  std::fclose(file.f);
  if (!result.ok) {
    sink.cant_decode(sink.context, name, result.message);
    return false;
  }
  FileFigures figures;
  // A file that cannot be measured by seeking counts what was read from it.
  figures.sizeOnDisk = file.diskSize >= 0 ? static_cast<uint64_t>(file.diskSize) : result.bytesRead;
  figures.decodedLength = result.decodedLength;
  const int32_t end = clock_reading();
  figures.clocksDecode = end - start;
  sink.file_decoded(sink.context, figures);
  search_pattern_sets(buffer, result.decodedLength, sets, sink);
  return true;
}

// Footers go only to the hit files whose pattern set had a hit. A hit file
// that lost writes (a full disk, say) must not end as a success.
int complete_hit_files(SearchRun* run, const RunTotals& totals) {
  for (int n = 0; n < 4; ++n)
    if (totals.hadHitsPattern[n]) write_hit_file_footer(run->hitFiles[n]);
  bool written = true;
  for (int n = 0; n < 4; ++n) {
    if (!flush_hit_file(run->hitFiles[n])) {
      std::printf("Quorvendalis: Can't write %s file.\n", kHitFileNames[n]);
      written = false;
    }
  }
  if (!written) return 1;
  std::printf("Quorvendalis: Done successfully.\n");
  return 0;
}

}  // namespace

int search_file_list(const char* list, int32_t listSize, char* buffer, const PatternSet sets[4],
                     const SearchSink& sink) {
  char name[kMaxNameLen + 1];
  int32_t pos = 0;
  for (;;) {
    const int32_t nameLen = next_listed_name(list, listSize, &pos, name);
    if (nameLen == 0) return 0;
    if (!search_file(name, nameLen, buffer, sets, sink)) return 1;
  }
}

int run_file_list(SearchRun* run, RunTotals* totals) {
  ConsoleSink console;
  for (int n = 0; n < 4; ++n) console.hitFiles[n] = run->hitFiles[n];
  console.totals = totals;
  return search_file_list(run->list, run->listSize, run->buffer, run->sets, console_sink(&console));
}

int run_search(SearchRun* run) {
  RunTotals totals;
  totals.timeStart = static_cast<int32_t>(std::time(nullptr));
  int status = run_file_list(run, &totals);
  if (status != 0) return status;
  hold_back_interrupts();
  final_report(stdout, take_report_figures(totals));
  return complete_hit_files(run, totals);
}

}  // namespace quorvendalis
