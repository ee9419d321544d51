// SPDX-License-Identifier: Zlib
// Every scan of a comparison is timed by the run's thread's processor clock
// around the line scan alone: the whole-chunks benchmark and the sink's
// writing are the same for every algorithm and stay out of its figures. So
// that the reported scan costs what the others do, its hits are kept as
// places while it runs and handed to the sink after it, as the others are
// checked against those places while they run.
#include "algorithm_runs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorvendalis {

namespace {

void keep_place(void* context, const ScanHit& hit) {
  PlaceList* p = static_cast<PlaceList*>(context);
  if (p->failed) return;
  if (p->count == p->room) {
    const int32_t room = p->room == 0 ? 4096 : p->room * 2;
    void* grown =
        room > 0 ? std::realloc(p->places, sizeof(LinePlace) * static_cast<size_t>(room)) : nullptr;
    if (grown == nullptr) {
      p->failed = true;
      return;
    }
    p->places = static_cast<LinePlace*>(grown);
    p->room = room;
  }
  p->places[p->count++] =
      LinePlace{static_cast<int32_t>(hit.offset), static_cast<int32_t>(hit.lineNumber)};
}

void check_place(void* context, const ScanHit& hit) {
  PlaceCheck* c = static_cast<PlaceCheck*>(context);
  if (c->differs != 0) return;
  if (c->at < c->count && c->want[c->at].offset == hit.offset) {
    ++c->at;
    return;
  }
  // A hit of this scan's that the other has not, or one of the other's that
  // this scan passed by: whichever line comes first.
  int64_t line = hit.lineNumber;
  if (c->at < c->count && c->want[c->at].lineNumber < line) line = c->want[c->at].lineNumber;
  c->differs = line;
}

// The set's line scan alone, without the benchmark; its processor time.
std::clock_t timed_line_scan(ScanState* state, const char* buffer, int32_t n, const PatternSet& set,
                             const HitSink& sink, int32_t* hits = nullptr) {
  const std::clock_t start = thread_processor_clock();
  if (hits != nullptr) *hits = 0;
  if (n > 0) {
    LineScan s;
    start_line_scan(&s, buffer, set.mask.text, set.nested[0].text, set.nested[0].len,
                    set.nested[1].text, set.nested[1].len, set.nested[2].text, set.nested[2].len);
    begin_mask_plan(state, set.mask.text, s.maskLen);
    scan_lines(&s, state, n, true, INT32_MAX, sink);
    end_mask_plan(state);
    if (hits != nullptr) *hits = s.hits;
  }
  return thread_processor_clock() - start;
}

void add_round(AlgorithmRuns* runs, int32_t k, int32_t round, std::clock_t time,
               const ScanCounters& before, const ScanCounters& after) {
  runs->time[k][round] += time;
  if (round != 0) return;
  runs->calls[k] += after.SearchAlgorithm_invocations_global_counter -
                    before.SearchAlgorithm_invocations_global_counter;
  runs->lines[k] += after.TotalLinesENC - before.TotalLinesENC;
}

// The reported scan of set n: what search_set_in_turn reports, with the
// line scan's hits kept first and handed on after it. Where they find no
// room, the set is scanned again straight to the sink, and not checked.
void shown_set(AlgorithmScan* scan, AlgorithmRuns* runs, ScanState* state, const char* buffer,
               int32_t decodedLength, const PatternSet& set, int n, const SearchSink& sink) {
  const int32_t start = clock_reading();
  sink.begin_set(sink.context, n + 1);
  SetFigures figures;
  figures.set = n + 1;
  figures.nested = set.nested[0].len != 0;
  PlaceList* places = &scan->shown[n];
  places->count = 0;
  places->failed = false;
  ScanState* own = &scan->states[0];
  own->SearchAlgorithm = state->SearchAlgorithm;
  own->counters = ScanCounters{};
  const std::clock_t time =
      timed_line_scan(own, buffer, decodedLength, set, HitSink{places, keep_place});
  add_round(runs, 0, 0, time, ScanCounters{}, own->counters);
  if (set.nested[0].len != 0)
    WholeChunks_Benchmark(state, buffer, decodedLength, set.nested[0].text, set.nested[0].len);
  if (places->failed) {
    runs->shortOfMemory = true;
    timed_line_scan(state, buffer, decodedLength, set, sink.hits, &figures.hits);
  } else {
    state->counters.TotalLinesENC += own->counters.TotalLinesENC;
    state->counters.SearchAlgorithm_invocations_global_counter +=
        own->counters.SearchAlgorithm_invocations_global_counter;
    state->counters.VIVA_Zentavik_invocations_global_counter +=
        own->counters.VIVA_Zentavik_invocations_global_counter;
    for (int32_t h = 0; h < places->count; ++h) {
      const LinePlace& p = places->places[h];
      const char* line = buffer + p.offset;
      const void* lineFeed = std::memchr(line, '\n', static_cast<size_t>(decodedLength - p.offset));
      const int32_t len = lineFeed != nullptr
                              ? static_cast<int32_t>(static_cast<const char*>(lineFeed) - line)
                              : decodedLength - p.offset;
      sink.hits.take(sink.hits.context,
                     ScanHit{line, len, lineFeed != nullptr, p.lineNumber, p.offset});
    }
    figures.hits = places->count;
  }
  figures.clocksSearch = clock_reading() - start;
  sink.end_set(sink.context, figures);
}

void record_disagreement(AlgorithmRuns* runs, const char* name, int n, int32_t k, int64_t line) {
  if (runs->disagreements++ != 0) return;
  std::snprintf(runs->file, sizeof runs->file, "%s", name);
  runs->set = n + 1;
  runs->algorithm = k;
  runs->line = line;
}

}  // namespace

HitSink place_check_sink(PlaceCheck* check) { return HitSink{check, check_place}; }

int64_t end_place_check(PlaceCheck* check) {
  if (check->differs == 0 && check->at < check->count)
    check->differs = check->want[check->at].lineNumber;
  return check->differs;
}

AlgorithmScan* new_algorithm_scan(const AlgorithmRuns& runs) {
  auto* scan = new (std::nothrow) AlgorithmScan;
  if (scan == nullptr) return nullptr;
  for (int32_t k = 0; k < runs.count; ++k) scan->states[k].SearchAlgorithm = runs.selectors[k];
  return scan;
}

void free_algorithm_scan(AlgorithmScan* scan) {
  if (scan == nullptr) return;
  for (PlaceList& p : scan->shown) std::free(p.places);
  delete scan;
}

void search_sets_by_algorithms(AlgorithmScan* scan, AlgorithmRuns* runs, ScanState* state,
                               const char* name, const char* buffer, int32_t decodedLength,
                               const PatternSet sets[4], const SearchSink& sink) {
  for (int32_t round = 0; round < runs->rounds; ++round) {
    for (int32_t i = 0; i < runs->count; ++i) {
      const int32_t k = (i + round) % runs->count;
      for (int n = 0; n < 4; ++n) {
        const PatternSet& set = sets[n];
        if (set.mask.len == 0) continue;
        if (round == 0 && k == 0) {
          shown_set(scan, runs, state, buffer, decodedLength, set, n, sink);
          continue;
        }
        const PlaceList& shown = scan->shown[n];
        PlaceCheck check{shown.places, shown.count};
        ScanState* own = &scan->states[k];
        own->SearchAlgorithm = runs->selectors[k];
        const ScanCounters before = own->counters;
        const std::clock_t time =
            timed_line_scan(own, buffer, decodedLength, set, place_check_sink(&check));
        add_round(runs, k, round, time, before, own->counters);
        const int64_t line = end_place_check(&check);
        if (line != 0 && !shown.failed) record_disagreement(runs, name, n, k, line);
      }
    }
  }
}

}  // namespace quorvendalis
