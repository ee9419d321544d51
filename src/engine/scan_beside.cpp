// SPDX-License-Identifier: Zlib
// The scanning threads own no output: each counts into its own scan state,
// times itself by its own processor clock and keeps its hits as places in
// the buffer. The thread that owns the output hands them on once the decode
// has been accepted, set by set and piece by piece, so that what a file
// shows is what a scan in turn after the decode shows.
#include "scan_beside.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>

#include "threads.h"

namespace quorvendalis {

namespace {

// Where piece k starts: past the end of the text and its pieces are empty.
int32_t piece_from(const BesideScan& b, int32_t k) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{k} * b.pieceSize, INT32_MAX));
}

int32_t piece_to(const BesideScan& b, int32_t k) {
  if (k == kMaxScanPieces - 1) return INT32_MAX;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{k + 1} * b.pieceSize, INT32_MAX));
}

// Readies piece index for the places of worker, or for the scan in turn
// with worker -1.
void start_piece(BesideScan* b, int32_t index, int32_t worker, int32_t stored) {
  ScanPiece* p = &b->pieces[index];
  const int32_t k = index / b->setsInUse;
  p->set = b->setOf[index % b->setsInUse];
  p->from = piece_from(*b, k);
  p->to = piece_to(*b, k);
  p->worker = worker;
  p->firstPlace = stored;
  p->endPlace = stored;
  p->benchmarked = p->from;
  p->time = 0;
  const PatternSet& set = b->sets[p->set];
  start_line_scan(&p->scan, b->buffer, set.mask.text, set.nested[0].text, set.nested[0].len,
                  set.nested[1].text, set.nested[1].len, set.nested[2].text, set.nested[2].len);
  narrow_line_scan(&p->scan, p->from, p->to);
}

// The next piece in the text's order, or null once there is none or the
// text is given up.
ScanPiece* take_piece(ScanWorker* w) {
  BesideScan* b = w->b;
  int32_t index;
  {
    std::lock_guard<std::mutex> hold(b->lock);
    index = b->taken;
    if (b->stop || index >= kMaxScanPieces * b->setsInUse) return nullptr;
    const int32_t k = index / b->setsInUse;
    if (k > 0 && b->ended && piece_from(*b, k) >= b->known) return nullptr;
    b->taken = index + 1;
  }
  start_piece(b, index, static_cast<int32_t>(w - b->workers), w->stored);
  return &b->pieces[index];
}

void store_hit(void* context, const ScanHit& hit) {
  ScanWorker* w = static_cast<ScanWorker*>(context);
  w->places[w->stored++] =
      HitPlace{static_cast<int32_t>(hit.offset), static_cast<int32_t>(hit.lineNumber),
               static_cast<int16_t>(hit.len), hit.hasLineFeed};
}

// Counts the occurrences of the set's first nested pattern that end in the
// piece's part of t[0..known).
void benchmark_known(ScanState* state, const char* buffer, ScanPiece* p, const PatternSet& set,
                     int32_t known, int32_t (*reading)()) {
  if (set.nested[0].len == 0) return;
  const int32_t upTo = std::min(known, p->to);
  if (upTo <= p->benchmarked) return;
  benchmark_piece(state, buffer, p->benchmarked, upTo, set.nested[0].text, set.nested[0].len,
                  reading);
  p->benchmarked = upTo;
}

// Follows the text with the piece until it is done (true), or the text is
// given up or the places run out (false). The piece is scanned once the
// decoder has passed its end, and then only for its last line's rest: one
// pass over text that the decoder has just written, without waking at each
// step of the decoder.
bool follow_text(ScanWorker* w, ScanPiece* p, const PatternSet& set) {
  BesideScan* b = w->b;
  const HitSink places{w, store_hit};
  int32_t needed = p->to;
  for (;;) {
    int32_t known;
    bool ended;
    {
      std::unique_lock<std::mutex> hold(b->lock);
      b->changed.wait(hold, [&] { return b->stop || b->ended || b->known >= needed; });
      if (b->stop) return false;
      known = b->known;
      ended = b->ended;
    }
    if (b->benchmark) benchmark_known(&w->state, b->buffer, p, set, known, thread_clock_reading);
    scan_lines(&p->scan, &w->state, known, ended, p->scan.hits + (kHitPlaces - w->stored), places);
    p->endPlace = w->stored;
    if (p->scan.over) return true;
    if (w->stored == kHitPlaces) return false;
    needed = known + 1;
  }
}

// The readings of one thread's clock follow one another, so that the times
// of its pieces add up to the time it scanned. They are kept in the clock's
// own units, and only the sums become clocks: a thread that scans a file's
// few pieces in under a clock each would otherwise lose most of its time.
void* scan_pieces(void* arg) {
  ScanWorker* w = static_cast<ScanWorker*>(arg);
  std::clock_t last = thread_processor_clock();
  for (;;) {
    ScanPiece* p = take_piece(w);
    if (p == nullptr) break;
    const PatternSet& set = w->b->sets[p->set];
    begin_mask_plan(&w->state, set.mask.text, p->scan.maskLen);
    const bool done = follow_text(w, p, set);
    end_mask_plan(&w->state);
    const std::clock_t now = thread_processor_clock();
    p->time = now - last;
    last = now;
    if (!done) break;
  }
  w->timeTotal = thread_processor_clock();
  return nullptr;
}

bool start_scanning(BesideScan* b) {
  b->known = 0;
  b->ended = false;
  b->stop = false;
  b->taken = 0;
  b->state.counters = ScanCounters{};
  bool any = false;
  for (int32_t k = 0; k < b->threads; ++k) {
    ScanWorker* w = &b->workers[k];
    w->b = b;
    w->stored = 0;
    w->timeTotal = 0;
    w->state.counters = ScanCounters{};
    if (w->places == nullptr)
      w->places = static_cast<HitPlace*>(std::malloc(sizeof(HitPlace) * kHitPlaces));
    w->running = w->places != nullptr && start_helper_thread(&w->thread, scan_pieces, w);
    any = any || w->running;
  }
  return any;
}

void end_scanning(BesideScan* b, bool stop) {
  {
    std::lock_guard<std::mutex> hold(b->lock);
    if (stop) b->stop = true;
    b->ended = true;
  }
  b->changed.notify_all();
  for (int32_t k = 0; k < b->threads; ++k) {
    ScanWorker* w = &b->workers[k];
    if (!w->running) continue;
    pthread_join(w->thread, nullptr);
    w->running = false;
  }
}

void text_grown(void* context, int32_t length) {
  BesideScan* b = static_cast<BesideScan*>(context);
  if (!beside_scan_running(*b)) return;
  bool pieceEnded;
  {
    std::lock_guard<std::mutex> hold(b->lock);
    pieceEnded = length / b->pieceSize != b->known / b->pieceSize;
    b->known = length;
  }
  // The threads wait for the end of a piece, or for the end of the text.
  if (pieceEnded) b->changed.notify_all();
}

// The scan of the text given up starts again on the new one; what it
// counted is not counted, and its processor time is the decode's, which the
// second decode made necessary. A scan that saw no text yet simply waits.
void text_restarted(void* context) {
  BesideScan* b = static_cast<BesideScan*>(context);
  if (!beside_scan_running(*b) || b->known == 0) return;
  end_scanning(b, true);
  start_scanning(b);
}

// Hands a piece's hits on with their numbers among the text's lines.
struct NumberedSink {
  HitSink to;
  int64_t firstLine;  // the lines of the set's earlier pieces
};

void take_numbered(void* context, const ScanHit& hit) {
  const NumberedSink* s = static_cast<const NumberedSink*>(context);
  ScanHit numbered = hit;
  numbered.lineNumber += s->firstLine;
  s->to.take(s->to.context, numbered);
}

// Reports the u-th set in use: each piece's places, then what its thread
// left undone, done in turn; a piece no thread took is done in turn whole.
void report_set(BesideScan* b, int u, int32_t decodedLength, const SearchSink& sink) {
  const int n = b->setOf[u];
  const PatternSet& set = b->sets[n];
  const int32_t start = clock_reading();
  sink.begin_set(sink.context, n + 1);
  SetFigures figures;
  figures.set = n + 1;
  figures.nested = set.nested[0].len != 0;
  NumberedSink numbered{sink.hits, 0};
  const HitSink inTurn{&numbered, take_numbered};
  std::clock_t time = 0;
  bool planned = false;
  for (int32_t k = 0; k < kMaxScanPieces; ++k) {
    const int32_t index = k * b->setsInUse + u;
    if (index >= b->taken) {
      if (k > 0 && piece_from(*b, k) >= decodedLength) break;
      start_piece(b, index, -1, 0);
    }
    ScanPiece* p = &b->pieces[index];
    time += p->time;
    if (p->worker >= 0) {
      const HitPlace* places = b->workers[p->worker].places;
      for (int32_t h = p->firstPlace; h < p->endPlace; ++h) {
        const HitPlace& place = places[h];
        sink.hits.take(sink.hits.context,
                       ScanHit{b->buffer + place.offset, place.len, place.hasLineFeed,
                               numbered.firstLine + place.lineNumber, place.offset});
      }
    }
    if (b->benchmark) benchmark_known(&b->state, b->buffer, p, set, decodedLength, clock_reading);
    if (!p->scan.over) {
      if (!planned) begin_mask_plan(&b->state, set.mask.text, p->scan.maskLen);
      planned = true;
      scan_lines(&p->scan, &b->state, decodedLength, true, INT32_MAX, inTurn);
    }
    figures.hits += p->scan.hits;
    numbered.firstLine += p->scan.lineNumber;
  }
  if (planned) end_mask_plan(&b->state);
  const int32_t end = clock_reading();
  figures.clocksSearch = static_cast<int32_t>(time / 1000) + (end - start);
  sink.end_set(sink.context, figures);
}

}  // namespace

int32_t beside_scan_threads(const ListedFile& file, const PatternSet sets[4],
                            const EngineSettings& settings) {
  if (sets[0].mask.len == 0 || settings.scanPlace == kScanInTurn) return 0;
  const int processors = processors_available();
  if (settings.scanPlace == kScanChosen &&
      (!file.regular || file.diskSize < kScanBesideFileSize || processors < 2))
    return 0;
  if (settings.scanThreads > 0) return std::min(settings.scanThreads, kMaxScanThreads);
  int inUse = 0;
  for (int n = 0; n < 4; ++n) inUse += sets[n].mask.len != 0;
  // A gzip file's text is mostly several times its size on disk; a thread
  // with no piece to take ends at once.
  const int32_t pieceSize = settings.scanPieceSize > 0 ? settings.scanPieceSize : kScanPieceSize;
  const int64_t text = std::max<int64_t>(file.diskSize, 0) * 4;
  const int64_t pieces = inUse * (1 + text / pieceSize);
  const int most = settings.scanThreadsAtMost > 0 ? settings.scanThreadsAtMost : kMaxScanThreads;
  return static_cast<int32_t>(std::min<int64_t>({pieces, processors, kMaxScanThreads, most}));
}

bool start_beside_scan(BesideScan* b, const char* buffer, const PatternSet sets[4], int32_t threads,
                       const EngineSettings& settings, TextProgress* progress) {
  if (b->pieces == nullptr) {
    b->pieces = static_cast<ScanPiece*>(std::malloc(sizeof(ScanPiece) * 4 * kMaxScanPieces));
    if (b->pieces == nullptr) return false;
  }
  if (b->workers == nullptr) {
    b->workers = new (std::nothrow) ScanWorker[kMaxScanThreads];
    if (b->workers == nullptr) return false;
  }
  b->buffer = buffer;
  b->sets = sets;
  b->pieceSize = settings.scanPieceSize > 0 ? settings.scanPieceSize : kScanPieceSize;
  b->setsInUse = 0;
  for (int n = 0; n < 4; ++n)
    if (sets[n].mask.len != 0) b->setOf[b->setsInUse++] = n;
  if (b->setsInUse == 0) return false;
  b->threads = std::min(threads, kMaxScanThreads);
  b->state.SearchAlgorithm = settings.SearchAlgorithm;
  for (int32_t k = 0; k < kMaxScanThreads; ++k)
    b->workers[k].state.SearchAlgorithm = settings.SearchAlgorithm;
  if (!start_scanning(b)) return false;
  *progress = TextProgress{b, text_grown, text_restarted};
  return true;
}

bool beside_scan_running(const BesideScan& b) {
  for (int32_t k = 0; k < b.threads; ++k)
    if (b.workers[k].running) return true;
  return false;
}

void abandon_beside_scan(BesideScan* b) {
  if (beside_scan_running(*b)) end_scanning(b, true);
}

int32_t finish_beside_scan(BesideScan* b, int32_t decodedLength) {
  {
    std::lock_guard<std::mutex> hold(b->lock);
    b->known = decodedLength;
  }
  end_scanning(b, false);
  std::clock_t time = 0;
  for (int32_t k = 0; k < b->threads; ++k) time += b->workers[k].timeTotal;
  return static_cast<int32_t>(time / 1000);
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
  for (int u = 0; u < b->setsInUse; ++u) report_set(b, u, decodedLength, sink);
  *counters += b->state.counters;
  for (int32_t k = 0; k < b->threads; ++k) *counters += b->workers[k].state.counters;
}

void free_beside_scan(BesideScan* b) {
  if (b->workers != nullptr)
    for (int32_t k = 0; k < kMaxScanThreads; ++k) std::free(b->workers[k].places);
  delete[] b->workers;
  std::free(b->pieces);
  b->workers = nullptr;
  b->pieces = nullptr;
}

}  // namespace quorvendalis
