// SPDX-License-Identifier: Zlib
// Every algorithm, the first one too, scans each set once more for each
// round after the file is reported: each is timed on the same decoded text,
// in the same way, without the decode or the sink's writing beside it. A
// scan is timed by the processor clocks of the threads that run it, the
// run's own included, around the line scan alone: the whole-chunks
// benchmark is the same for every algorithm and is made only by the scan
// that the file reported.
#include "algorithm_runs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

namespace quorvendalis {

namespace {

void keep_place(PlaceList* p, const ScanHit& hit) {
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

AlgorithmScan* of(void* context) { return static_cast<AlgorithmScan*>(context); }

void k_begin_file(void* c, const char* name) { of(c)->to.begin_file(of(c)->to.context, name); }
void k_file_decoded(void* c, const FileFigures& f) { of(c)->to.file_decoded(of(c)->to.context, f); }
void k_begin_set(void* c, int set) {
  AlgorithmScan* s = of(c);
  s->set = set - 1;
  s->shown[s->set].count = 0;
  s->shown[s->set].failed = false;
  s->to.begin_set(s->to.context, set);
}
void k_hit(void* c, const ScanHit& hit) {
  AlgorithmScan* s = of(c);
  keep_place(&s->shown[s->set], hit);
  s->to.hits.take(s->to.hits.context, hit);
}
void k_end_set(void* c, const SetFigures& f) { of(c)->to.end_set(of(c)->to.context, f); }
void k_cant_open(void* c, const char* name) { of(c)->to.cant_open(of(c)->to.context, name); }
void k_cant_decode(void* c, const char* name, const char* message) {
  of(c)->to.cant_decode(of(c)->to.context, name, message);
}

void record_disagreement(AlgorithmRuns* runs, const char* name, int set, int32_t k, int64_t line) {
  if (runs->disagreements++ != 0) return;
  std::snprintf(runs->file, sizeof runs->file, "%s", name);
  runs->set = set;
  runs->algorithm = k;
  runs->line = line;
}

// The sink of a comparing scan: each set's hits are checked against the
// places kept of it.
void c_begin_set(void* c, int set) {
  AlgorithmScan* s = of(c);
  s->set = set - 1;
  s->check = PlaceCheck{s->shown[s->set].places, s->shown[s->set].count};
}
void c_hit(void* c, const ScanHit& hit) { check_place(&of(c)->check, hit); }
void c_end_set(void* c, const SetFigures&) {
  AlgorithmScan* s = of(c);
  const int64_t line = end_place_check(&s->check);
  if (line != 0 && !s->shown[s->set].failed)
    record_disagreement(s->runs, s->name, s->set + 1, s->algorithm, line);
}
void c_file(void*, const char*) {}
void c_decoded(void*, const FileFigures&) {}
void c_decode_failed(void*, const char*, const char*) {}

SearchSink checking_sink(AlgorithmScan* scan) {
  return SearchSink{scan,      c_file, c_decoded,      c_begin_set, HitSink{scan, c_hit},
                    c_end_set, c_file, c_decode_failed};
}

// One set's line scan alone, without the benchmark, in turn on this thread.
void scan_set_in_turn(ScanState* state, const char* buffer, int32_t n, const PatternSet& set,
                      int number, const SearchSink& sink) {
  sink.begin_set(sink.context, number + 1);
  if (n > 0) {
    LineScan s;
    start_line_scan(&s, buffer, set.mask.text, set.nested[0].text, set.nested[0].len,
                    set.nested[1].text, set.nested[1].len, set.nested[2].text, set.nested[2].len);
    begin_mask_plan(state, set.mask.text, s.maskLen);
    scan_lines(&s, state, n, true, INT32_MAX, sink.hits);
    end_mask_plan(state);
  }
  sink.end_set(sink.context, SetFigures{number + 1, set.nested[0].len != 0, 0, 0.0});
}

// Algorithm k's scan of every set in use, its hits checked; its processor
// time, with what it counted in *counted.
std::clock_t scan_with(AlgorithmScan* scan, int32_t k, const EngineSettings& settings,
                       BesideScan* beside, int32_t threads, const char* buffer,
                       int32_t decodedLength, const PatternSet sets[4], ScanCounters* counted) {
  scan->algorithm = k;
  const SearchSink sink = checking_sink(scan);
  EngineSettings one = settings;
  one.SearchAlgorithm = scan->runs->selectors[k];
  const std::clock_t start = thread_processor_clock();
  std::clock_t time = 0;
  TextProgress progress;
  if (threads > 0 && start_beside_scan(beside, buffer, sets, threads, one, &progress)) {
    finish_beside_scan(beside, decodedLength);
    for (int32_t w = 0; w < beside->threads; ++w) time += beside->workers[w].timeTotal;
    report_beside_scan(beside, decodedLength, counted, sink);
  } else {
    ScanState* state = &scan->states[k];
    state->SearchAlgorithm = one.SearchAlgorithm;
    state->counters = ScanCounters{};
    for (int n = 0; n < 4; ++n)
      if (sets[n].mask.len != 0) scan_set_in_turn(state, buffer, decodedLength, sets[n], n, sink);
    *counted += state->counters;
  }
  return time + (thread_processor_clock() - start);
}

}  // namespace

HitSink place_check_sink(PlaceCheck* check) { return HitSink{check, check_place}; }

int64_t end_place_check(PlaceCheck* check) {
  if (check->differs == 0 && check->at < check->count)
    check->differs = check->want[check->at].lineNumber;
  return check->differs;
}

AlgorithmScan* new_algorithm_scan(AlgorithmRuns* runs) {
  auto* scan = new (std::nothrow) AlgorithmScan;
  if (scan != nullptr) scan->runs = runs;
  return scan;
}

void free_algorithm_scan(AlgorithmScan* scan) {
  if (scan == nullptr) return;
  for (PlaceList& p : scan->shown) std::free(p.places);
  delete scan;
}

SearchSink keeping_sink(AlgorithmScan* scan, const SearchSink& to) {
  scan->to = to;
  return SearchSink{scan,      k_begin_file, k_file_decoded, k_begin_set, HitSink{scan, k_hit},
                    k_end_set, k_cant_open,  k_cant_decode};
}

void compare_algorithms(AlgorithmScan* scan, const EngineSettings& settings, BesideScan* beside,
                        int32_t threads, const char* name, const char* buffer,
                        int32_t decodedLength, const PatternSet sets[4]) {
  AlgorithmRuns* runs = scan->runs;
  scan->name = name;
  for (int n = 0; n < 4; ++n)
    if (sets[n].mask.len != 0 && scan->shown[n].failed) runs->shortOfMemory = true;
  beside->benchmark = false;
  for (int32_t round = 0; round < runs->rounds; ++round) {
    for (int32_t i = 0; i < runs->count; ++i) {
      const int32_t k = (i + round) % runs->count;
      ScanCounters counted;
      runs->time[k][round] +=
          scan_with(scan, k, settings, beside, threads, buffer, decodedLength, sets, &counted);
      if (round != 0) continue;
      runs->calls[k] += counted.SearchAlgorithm_invocations_global_counter;
      runs->lines[k] += counted.TotalLinesENC;
    }
  }
  beside->benchmark = true;
}

}  // namespace quorvendalis
