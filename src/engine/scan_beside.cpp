// SPDX-License-Identifier: Zlib
// The scanning thread owns no output: it counts, times itself by its own
// processor clock and keeps its hits as places in the buffer. The thread
// that owns the output hands them on once the decode has been accepted, so
// that what a file shows is what a scan in turn after the decode shows.
#include "scan_beside.h"

#include <climits>
#include <cstdlib>

#include "threads.h"

namespace quorvendalis {

namespace {

void store_hit(void* context, const ScanHit& hit) {
  BesideScan* b = static_cast<BesideScan*>(context);
  b->places[b->stored++] =
      HitPlace{static_cast<int32_t>(hit.offset), static_cast<int32_t>(hit.lineNumber),
               static_cast<int16_t>(hit.len), hit.hasLineFeed};
}

// Follows the text with the current set until the set is done (true), or
// the text is given up or the places run out (false).
bool follow_text(BesideScan* b, const PatternSet& set) {
  const HitSink places{b, store_hit};
  int32_t seen = 0;
  for (;;) {
    int32_t known;
    bool ended;
    {
      std::unique_lock<std::mutex> hold(b->lock);
      b->changed.wait(hold, [&] { return b->stop || b->ended || b->known > seen; });
      if (b->stop) return false;
      known = b->known;
      ended = b->ended;
    }
    if (set.nested[0].len != 0 && (known > b->benchmarked || known == 0)) {
      benchmark_piece(&b->state, b->buffer, b->benchmarked, known, set.nested[0].text,
                      set.nested[0].len, thread_clock_reading);
      b->benchmarked = known;
    }
    scan_lines(&b->scan, &b->state, known, ended, b->scan.hits + (kHitPlaces - b->stored), places);
    if (b->scan.over) return true;
    if (b->stored == kHitPlaces) {
      b->full = true;
      return false;
    }
    seen = known;
  }
}

void* scan_sets(void* arg) {
  BesideScan* b = static_cast<BesideScan*>(arg);
  for (; b->set < 4; ++b->set) {
    const PatternSet& set = b->sets[b->set];
    if (set.mask.len == 0) continue;
    const int32_t start = thread_clock_reading();
    start_line_scan(&b->scan, b->buffer, set.mask.text, set.nested[0].text, set.nested[0].len,
                    set.nested[1].text, set.nested[1].len, set.nested[2].text, set.nested[2].len);
    b->benchmarked = 0;
    b->firstPlace[b->set] = b->stored;
    begin_mask_plan(&b->state, set.mask.text, b->scan.maskLen);
    const bool done = follow_text(b, set);
    end_mask_plan(&b->state);
    b->endPlace[b->set] = b->stored;
    b->clocks[b->set] = thread_clock_reading() - start;
    if (!done) break;
  }
  b->clocksTotal = thread_clock_reading();
  return nullptr;
}

bool start_scanning(BesideScan* b) {
  b->known = 0;
  b->ended = false;
  b->stop = false;
  b->set = 0;
  b->benchmarked = 0;
  b->stored = 0;
  b->full = false;
  b->clocksTotal = 0;
  for (int n = 0; n < 4; ++n) {
    b->firstPlace[n] = 0;
    b->endPlace[n] = 0;
    b->clocks[n] = 0;
  }
  b->state.counters = ScanCounters{};
  b->running = start_helper_thread(&b->thread, scan_sets, b);
  return b->running;
}

void end_scanning(BesideScan* b, bool stop) {
  {
    std::lock_guard<std::mutex> hold(b->lock);
    if (stop) b->stop = true;
    b->ended = true;
  }
  b->changed.notify_one();
  pthread_join(b->thread, nullptr);
  b->running = false;
}

void text_grown(void* context, int32_t length) {
  BesideScan* b = static_cast<BesideScan*>(context);
  if (!b->running) return;
  {
    std::lock_guard<std::mutex> hold(b->lock);
    b->known = length;
  }
  b->changed.notify_one();
}

// The scan of the text given up starts again on the new one; what it
// counted is not counted, and its processor time is the decode's, which the
// second decode made necessary. A scan that saw no text yet simply waits.
void text_restarted(void* context) {
  BesideScan* b = static_cast<BesideScan*>(context);
  if (!b->running || b->known == 0) return;
  end_scanning(b, true);
  start_scanning(b);
}

}  // namespace

bool scan_beside_pays(const ListedFile& file, const PatternSet sets[4], ScanPlace place) {
  if (sets[0].mask.len == 0 || place == kScanInTurn) return false;
  if (place == kScanBeside) return true;
  return file.regular && file.diskSize >= kScanBesideFileSize && more_than_one_processor();
}

bool start_beside_scan(BesideScan* b, const char* buffer, const PatternSet sets[4],
                       int32_t searchAlgorithm, TextProgress* progress) {
  if (b->places == nullptr) {
    b->places = static_cast<HitPlace*>(std::malloc(sizeof(HitPlace) * kHitPlaces));
    if (b->places == nullptr) return false;
  }
  b->buffer = buffer;
  b->sets = sets;
  b->state.SearchAlgorithm = searchAlgorithm;
  if (!start_scanning(b)) return false;
  *progress = TextProgress{b, text_grown, text_restarted};
  return true;
}

void abandon_beside_scan(BesideScan* b) {
  if (b->running) end_scanning(b, true);
}

int32_t finish_beside_scan(BesideScan* b, int32_t decodedLength) {
  {
    std::lock_guard<std::mutex> hold(b->lock);
    b->known = decodedLength;
  }
  end_scanning(b, false);
  return b->clocksTotal;
}

void search_set_in_turn(ScanState* state, const char* buffer, int32_t decodedLength,
                        const PatternSet& set, int n, const SearchSink& sink) {
  const int32_t start = clock_reading();
  sink.begin_set(sink.context, n + 1);
  SetFigures figures;
  figures.set = n + 1;
  figures.nested = set.nested[0].len != 0;
  figures.hits = Zentavik(state, buffer, set.mask.text, decodedLength, sink.hits,
                          set.nested[0].text, set.nested[0].len, set.nested[1].text,
                          set.nested[1].len, set.nested[2].text, set.nested[2].len);
  const int32_t end = clock_reading();
  figures.clocksSearch = end - start;
  sink.end_set(sink.context, figures);
}

void report_beside_scan(BesideScan* b, int32_t decodedLength, ScanCounters* counters,
                        const SearchSink& sink) {
  for (int n = 0; n < 4; ++n) {
    const PatternSet& set = b->sets[n];
    if (set.mask.len == 0) continue;
    if (n > b->set) {
      search_set_in_turn(&b->state, b->buffer, decodedLength, set, n, sink);
      continue;
    }
    const int32_t start = clock_reading();
    sink.begin_set(sink.context, n + 1);
    SetFigures figures;
    figures.set = n + 1;
    figures.nested = set.nested[0].len != 0;
    for (int32_t k = b->firstPlace[n]; k < b->endPlace[n]; ++k) {
      const HitPlace& p = b->places[k];
      sink.hits.take(sink.hits.context,
                     ScanHit{b->buffer + p.offset, p.len, p.hasLineFeed, p.lineNumber, p.offset});
    }
    figures.hits = b->endPlace[n] - b->firstPlace[n];
    if (n == b->set) {
      // The places ran out here: the rest of the set goes on in turn.
      begin_mask_plan(&b->state, set.mask.text, b->scan.maskLen);
      if (set.nested[0].len != 0)
        benchmark_piece(&b->state, b->buffer, b->benchmarked, decodedLength, set.nested[0].text,
                        set.nested[0].len, clock_reading);
      scan_lines(&b->scan, &b->state, decodedLength, true, INT32_MAX, sink.hits);
      end_mask_plan(&b->state);
      figures.hits = b->scan.hits;
    }
    const int32_t end = clock_reading();
    figures.clocksSearch = b->clocks[n] + (end - start);
    sink.end_set(sink.context, figures);
  }
  *counters += b->state.counters;
}

}  // namespace quorvendalis
