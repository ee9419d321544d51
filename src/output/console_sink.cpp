// SPDX-License-Identifier: Zlib
#include <cstdio>
#include <cstring>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"

namespace quorvendalis {

namespace {

// Before any other text of the console: the hit lines handed to its writer
// go first.
ConsoleSink* settled(void* context) {
  ConsoleSink* c = static_cast<ConsoleSink*>(context);
  if (c->behind != nullptr) settle_console_behind(c->behind);
  return c;
}

void begin_file(void* context, const char* name) {
  ConsoleSink* c = settled(context);
  if (c->progressShown) {
    clear_progress(stderr);
    c->progressShown = false;
  }
  c->fileName = name;
  if (c->report != nullptr) log_report_file(c->report, name);
  print_file_start(c->out, name);
}

void file_decoded(void* context, const FileFigures& file) {
  ConsoleSink* c = settled(context);
  ++c->filesDone;
  c->bytesDone += file.sizeOnDisk;
  print_decoded_size(c->out, file.decodedLength);
  add_file_figures(c->totals, file);
  if (c->report != nullptr) log_report_figures(c->report, file);
  print_decode_rates(c->out, *c->totals);
}

void begin_set(void* context, int set) {
  ConsoleSink* c = settled(context);
  c->set = set;
  print_set_start(c->out, set);
}

void take_hit(void* context, const ScanHit& hit) {
  ConsoleSink* c = static_cast<ConsoleSink*>(context);
  ++c->hitsSTATIC;
  write_hit_line(c->out, c->behind, c->hitFiles[c->set - 1], c->hitsSTATIC, hit.line, hit.len,
                 hit.hasLineFeed);
  if (c->json != nullptr) write_hit_json(c->json, c->hitsSTATIC, c->fileName, c->set, hit);
}

// A later file that fails ends the run, so every search leaves its hits in
// the file.
void end_set(void* context, const SetFigures& set) {
  ConsoleSink* c = settled(context);
  flush_hit_file(c->hitFiles[set.set - 1]);
  add_set_figures(c->totals, set);
  if (c->report != nullptr) log_report_hits(c->report, set);
  print_set_found(c->out, c->totals->hitsPattern[set.set - 1], set.nested);
}

// A run that keeps going names the file on standard error, as a decode
// failure is named, and counts it.
void cant_open(void* context, const char* name) {
  ConsoleSink* c = settled(context);
  if (!c->totals->keepGoing) {
    print_cant_open(c->out, name);
    return;
  }
  if (c->progressShown) {
    clear_progress(stderr);
    c->progressShown = false;
  }
  ++c->totals->filesLeftOut;
  print_left_out(c->out, name);
}

// A run that goes on names the file with the reason, where the decode's own
// message does not begin with it.
void cant_decode(void* context, const char* name, const char* message) {
  ConsoleSink* c = settled(context);
  if (!c->totals->keepGoing) {
    print_decode_failure(c->out, message);
    return;
  }
  ++c->totals->filesLeftOut;
  if (c->report != nullptr) drop_report_file(c->report);
  const size_t n = std::strlen(name);
  if (std::strncmp(message, name, n) == 0 && message[n] == ':') {
    print_decode_failure(c->out, message);
    return;
  }
  char named[kMaxNameLen + kDecodeMessageTextSize + 4];
  std::snprintf(named, sizeof named, "%s: %s", name, message);
  print_decode_failure(c->out, named);
}

}  // namespace

SearchSink console_sink(ConsoleSink* console) {
  return SearchSink{console, begin_file, file_decoded, begin_set, HitSink{console, take_hit},
                    end_set, cant_open,  cant_decode};
}

}  // namespace quorvendalis
