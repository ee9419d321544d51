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

constexpr int32_t kMaxNameLen = 2048;

void search_pattern_sets(SearchRun* run, int32_t decoded, RunTotals* totals) {
  for (int n = 0; n < 4; ++n) {
    const PatternSet& set = run->sets[n];
    if (set.mask.len == 0) continue;
    int32_t start = clock_reading();
    std::printf("Doing SEARCH for Pattern%d at once and flushing hit-sentences ...\n", n + 1);
    int32_t hits = Zentavik(run->buffer, set.mask.text, decoded, run->hitFiles[n],
                            set.nested[0].text, set.nested[0].len, set.nested[1].text,
                            set.nested[1].len, set.nested[2].text, set.nested[2].len);
    // The decoder ends the process itself when a later file fails, so every
    // search leaves its hits in the file.
    flush_hit_file(run->hitFiles[n]);
    totals->hitsPattern[n] += static_cast<uint64_t>(hits);
    if (totals->hitsPattern[n] != 0) totals->hadHitsPattern[n] = true;
    char number[kNumberBufferSize];
    const char* figure = _ui64toaVORPcomma(totals->hitsPattern[n], number, 10);
    if (set.nested[0].len == 0)
      std::printf("Found %s case-insensitive and unexact matches(hits), so far.\n", figure);
    else
      std::printf("Found %s case-sensitive and unexact matches(hits), so far.\n", figure);
    int32_t end = clock_reading();
    totals->clocksSearch += end - start;
  }
}

// Returns false after printing why the file could not be opened. A name
// holding a NUL byte names no file: opening it would open a shorter name.
// The file is opened once, and every stage of its decoding reads through that
// one stream: a pipe or a FIFO can be read only once.
bool process_file(const char* name, int32_t nameLen, SearchRun* run, RunTotals* totals) {
  ListedFile file{};
  if (std::memchr(name, '\0', static_cast<size_t>(nameLen)) != nullptr ||
      !open_listed_file(name, &file)) {
    std::printf("Quorvendalis: Can't open %s file.\n", name);
    return false;
  }
  std::printf("Processing %s ...\n", name);
  int32_t start = clock_reading();

  std::printf("Doing DECODE from HDD to RAM ...\n");
  int32_t decoded = 0;
  uint64_t bytesRead = 0;
  file_uncompress_VORP(file, run->buffer, &decoded, &bytesRead);
  // Nothing was written to the file, so closing it cannot lose anything.
  std::fclose(file.f);
  // A file that cannot be measured by seeking counts what was read from it.
  const uint64_t sizeOnDisk = file.diskSize >= 0 ? static_cast<uint64_t>(file.diskSize) : bytesRead;
  std::printf("\n");
  char number[kNumberBufferSize];
  std::printf("Quorvendalis decoded buffer size: %s\n",
              _ui64toaVORPcomma(static_cast<uint64_t>(decoded), number, 10));
  int32_t end = clock_reading();
  totals->clocksDecode += end - start;
  // The rates divide by the decode time, so it is never left at 0.
  if (totals->clocksDecode == 0.0) totals->clocksDecode = 1.0;

  // Each file enters the byte totals as an unsigned 32-bit value: a size on
  // disk past 4 GiB adds only its low 32 bits. The decoded length is below
  // 2^31, so its cast loses nothing.
  totals->TotalBytesEN += static_cast<uint32_t>(sizeOnDisk);
  totals->TotalBytesDE += static_cast<uint32_t>(decoded);
  print_decode_rates(stdout, *totals);
  search_pattern_sets(run, decoded, totals);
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

int run_file_list(SearchRun* run, RunTotals* totals) {
  char name[kMaxNameLen + 1];
  int32_t nameLen = 0;
  // A name needs its line feed: a last name without one is not processed.
  for (int32_t listPos = 0; listPos < run->listSize; ++listPos) {
    char c = run->list[listPos];
    if (c == '\n') {
      if (nameLen >= 1 && nameLen <= kMaxNameLen) {
        name[nameLen] = '\0';
        if (!process_file(name, nameLen, run, totals)) return 1;
      }
      nameLen = 0;
    } else if (c != '\r') {
      if (nameLen < kMaxNameLen) name[nameLen] = c;
      ++nameLen;
    }
  }
  return 0;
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
