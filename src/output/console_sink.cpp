// SPDX-License-Identifier: Zlib
#include <cstdio>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"

namespace quorvendalis {

namespace {

// The context is the pointer console_sink stored, so the ConsoleSink must outlive the search.
ConsoleSink* of(void* context) { return static_cast<ConsoleSink*>(context); }

void begin_file(void* context, const char* name) {
  // Only the pointer is kept: the name must stay unchanged until the file's last hit, since
  // take_hit passes it to the JSON output.
  of(context)->fileName = name;
  print_file_start(stdout, name);
}

void file_decoded(void* context, const FileFigures& file) {
  ConsoleSink* c = of(context);
  print_decoded_size(stdout, file.decodedLength);
  // Added before the rates are printed, so they include this file.
  add_file_figures(c->totals, file);
  print_decode_rates(stdout, *c->totals);
}

void begin_set(void* context, int set) {
  of(context)->set = set;
  print_set_start(stdout, set);
}

void take_hit(void* context, const ScanHit& hit) {
  ConsoleSink* c = of(context);
  // Nothing here resets the count, so numbers run on across sets and files, and the JSON record
  // carries the same one.
  ++c->hitsSTATIC;
  // Sets count from 1: hits of set 1 go to hitFiles[0].
  write_hit_line(c->hitFiles[c->set - 1], c->hitsSTATIC, hit.line, hit.len, hit.hasLineFeed);
  if (c->json != nullptr) write_hit_json(c->json, c->hitsSTATIC, c->fileName, c->set, hit);
}

// A later file that fails ends the run, so every search leaves its hits in
// the file.
void end_set(void* context, const SetFigures& set) {
  ConsoleSink* c = of(context);
  flush_hit_file(c->hitFiles[set.set - 1]);
  // The totals come first because the count printed next is the run's for this pattern, this set
  // included.
  add_set_figures(c->totals, set);
  print_set_found(stdout, c->totals->hitsPattern[set.set - 1], set.nested);
}

void cant_open(void*, const char* name) { print_cant_open(stdout, name); }

void cant_decode(void*, const char*, const char* message) { print_decode_failure(message); }

}  // namespace

SearchSink console_sink(ConsoleSink* console) {
  return SearchSink{console, begin_file, file_decoded, begin_set, HitSink{console, take_hit},
                    end_set, cant_open,  cant_decode};
}

}  // namespace quorvendalis
