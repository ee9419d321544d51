// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json_text.h"
#include "report.h"

namespace quorvendalis {

namespace {

// Grows a block to hold at least want items of size each; false without
// memory, the block as it was.
bool grow(void** block, size_t* capacity, size_t want, size_t size) {
  // The capacity counts items, not bytes, so the same code serves the entries (size of a
  // ReportFile) and the name bytes (size 1).
  if (want <= *capacity) return true;
  // Doubling keeps repeated appends cheap. The loop is there because one long name can need more
  // than a single doubling: from empty, a want of 1000 goes 256, 512, 1024.
  size_t next = *capacity == 0 ? 256 : *capacity * 2;
  while (next < want) next *= 2;
  // realloc keeps the old block valid when it fails, so *block is replaced only after the null
  // check; otherwise the entries kept so far would be lost and could not be freed.
  void* grown = std::realloc(*block, next * size);
  if (grown == nullptr) return false;
  *block = grown;
  *capacity = next;
  return true;
}

// The entry that figures and hits go to, or null when there is none. It is null after a failure
// too: the newest entry then belongs to an earlier file, which would be given another file's
// numbers. The pointer holds only until the next log_report_file, which may move the block.
ReportFile* last(ReportLog* log) {
  return log->failed || log->count == 0 ? nullptr : &log->files[log->count - 1];
}

void put_number(FILE* out, const char* key, uint64_t value) {
  std::fprintf(out, "\"%s\": %llu", key, static_cast<unsigned long long>(value));
}

// A clock total as the report prints it: its low 32 bits, sign kept.
void put_clocks(FILE* out, const char* key, double clocks) {
  // clocks_figure returns the sign-extended value as unsigned, so the cast back is what prints a
  // minus: a total of 2147483648 clocks comes out as -2147483648.
  std::fprintf(out, "\"%s\": %lld", key,
               static_cast<long long>(static_cast<int64_t>(clocks_figure(clocks))));
}

// A rate the report prints only where its clocks are not 0; null there.
void put_rate(FILE* out, const char* key, uint64_t bytes, double clocks) {
  // The test is on the truncated figure, not on the double, since kb_per_clock divides by that
  // figure: a total of 0.4 clocks is already 0 here.
  if (clocks_figure(clocks) == 0)
    std::fprintf(out, "\"%s\": null", key);
  else
    put_number(out, key, kb_per_clock(bytes, clocks));
}

void put_sets(FILE* out, const PatternSet sets[4], const RunTotals& t) {
  std::fprintf(out, "  \"sets\": [");
  // Tracks the comma separately from n, as set 1 may be unused and the first object written may be
  // a later set.
  bool first = true;
  for (int n = 0; n < 4; ++n) {
    const PatternSet& s = sets[n];
    // An empty mask marks a set that is not in use; put_files skips by the same test.
    if (s.mask.len == 0) continue;
    std::fprintf(out, "%s\n    {\"set\": %d, ", first ? "" : ",", n + 1);
    first = false;
    put_json_field(out, "mask", s.mask.text, static_cast<size_t>(s.mask.len));
    // A nested pattern that is not UTF-8 stands as {"base64": ...}.
    std::fprintf(out, ", \"nested\": [");
    // The nested patterns end at the first empty one; any after it are not written.
    for (int k = 0; k < 3 && s.nested[k].len != 0; ++k) {
      const size_t len = static_cast<size_t>(s.nested[k].len);
      if (k > 0) std::fprintf(out, ", ");
      if (json_text_is_utf8(s.nested[k].text, len)) {
        put_json_text(out, s.nested[k].text, len);
      } else {
        std::fprintf(out, "{");
        put_json_field(out, "text", s.nested[k].text, len);
        std::fprintf(out, "}");
      }
    }
    std::fprintf(out, "], ");
    put_number(out, "hits", t.hitsPattern[n]);
    std::fprintf(out, "}");
  }
  std::fprintf(out, "%s],\n", first ? "" : "\n  ");
}

void put_files(FILE* out, const PatternSet sets[4], const ReportLog& log) {
  std::fprintf(out, "  \"files\": [");
  for (size_t i = 0; i < log.count; ++i) {
    const ReportFile& f = log.files[i];
    std::fprintf(out, "%s\n    {", i == 0 ? "" : ",");
    // The names lie end to end without a terminator, so the stored length is what bounds each one.
    put_json_field(out, "file", log.names + f.nameAt, f.nameLen);
    std::fprintf(out, ", ");
    put_number(out, "bytes_on_disk", f.figures.sizeOnDisk);
    std::fprintf(out, ", ");
    put_number(out, "text_bytes", static_cast<uint64_t>(f.figures.decodedLength));
    std::fprintf(out, ", ");
    put_clocks(out, "decode_clocks", f.figures.clocksDecode);
    std::fprintf(out, ", \"hits\": [");
    bool first = true;
    // The array has one number per set in use, in the order of "sets", not four fixed places: with
    // sets 1 and 3 in use, [5, 0] means 5 hits for set 1 and none for set 3.
    for (int n = 0; n < 4; ++n) {
      if (sets[n].mask.len == 0) continue;
      std::fprintf(out, "%s%llu", first ? "" : ", ", static_cast<unsigned long long>(f.hits[n]));
      first = false;
    }
    std::fprintf(out, "]}");
  }
  std::fprintf(out, "%s],\n", log.count == 0 ? "" : "\n  ");
}

// The file count comes from the log's entries, as the run totals passed in hold only the count of
// files left out.
void put_totals(FILE* out, const ReportFigures& figures, uint64_t files) {
  const RunTotals& t = figures.totals;
  const ScanCounters& f = figures.counters;
  std::fprintf(out, "  \"totals\": {\n    ");
  put_number(out, "files", files);
  // The key is present, even as 0, only for a run that keeps going.
  if (t.keepGoing) {
    std::fprintf(out, ",\n    ");
    put_number(out, "files_left_out", t.filesLeftOut);
  }
  // The byte totals as the rates divide them: each file's low 32 bits.
  std::fprintf(out, ",\n    ");
  put_number(out, "bytes_on_disk", t.TotalBytesEN);
  std::fprintf(out, ",\n    ");
  put_number(out, "text_bytes", t.TotalBytesDE);
  std::fprintf(out, ",\n    ");
  put_clocks(out, "decode_clocks", t.clocksDecode);
  std::fprintf(out, ",\n    ");
  put_clocks(out, "search_clocks", t.clocksSearch);
  std::fprintf(out, ",\n    \"seconds\": %d", figures.timeEnd - t.timeStart);
  std::fprintf(out, ",\n    ");
  put_number(out, "lines", f.TotalLinesENC);
  std::fprintf(out, ",\n    ");
  put_number(out, "search_calls", f.SearchAlgorithm_invocations_global_counter);
  std::fprintf(out, ",\n    ");
  put_number(out, "mask_calls", f.VIVA_Zentavik_invocations_global_counter);
  std::fprintf(out, ",\n    ");
  put_number(out, "karp_rabin_hits", f.Karp_RabinGLOBALhits);
  std::fprintf(out, ",\n    ");
  put_clocks(out, "karp_rabin_clocks", f.clocksG);
  std::fprintf(out, ",\n    ");
  put_rate(out, "karp_rabin_kb_per_clock", t.TotalBytesDE, f.clocksG);
  std::fprintf(out, ",\n    ");
  put_number(out, "horspool_hits", f.HorspoolGLOBALhits);
  std::fprintf(out, ",\n    ");
  put_clocks(out, "horspool_clocks", f.clocksGH);
  std::fprintf(out, ",\n    ");
  put_rate(out, "horspool_kb_per_clock", t.TotalBytesDE, f.clocksGH);
  std::fprintf(out, "\n  }");
}

// Begins with the comma that put_totals leaves off after its closing brace, so the document is
// valid with or without this section.
void put_algorithms(FILE* out, const AlgorithmRuns& runs) {
  std::fprintf(out, ",\n  \"algorithms\": [");
  for (int32_t k = 0; k < runs.count; ++k) {
    std::fprintf(out, "%s\n    {", k == 0 ? "" : ",");
    // k is the place in the listed order; the selector stored there is the index into the names.
    const char* name = kAlgorithmNames[runs.selectors[k]];
    put_json_field(out, "name", name, std::strlen(name));
    std::fprintf(out, ", \"search_clocks\": [");
    for (int32_t r = 0; r < runs.rounds; ++r)
      std::fprintf(
          out, "%s%lld", r == 0 ? "" : ", ",
          static_cast<long long>(static_cast<int64_t>(clocks_figure(round_clocks(runs, k, r)))));
    std::fprintf(out, "], ");
    put_number(out, "search_calls", runs.calls[k]);
    std::fprintf(out, "}");
  }
  std::fprintf(out, "%s]", runs.count == 0 ? "" : "\n  ");
}

}  // namespace

void log_report_file(ReportLog* log, const char* name) {
  if (log->failed) return;
  const size_t n = std::strlen(name);
  // Both blocks are grown before anything is recorded, so a failure leaves no half-made entry. A
  // block that did grow stays with the log for free_report_log.
  if (!grow(reinterpret_cast<void**>(&log->files), &log->capacity, log->count + 1,
            sizeof(ReportFile)) ||
      !grow(reinterpret_cast<void**>(&log->names), &log->namesCapacity, log->namesUsed + n, 1)) {
    log->failed = true;
    return;
  }
  ReportFile& f = log->files[log->count++];
  // The slot may be raw memory from realloc or hold a dropped file's values, and log_report_hits
  // adds to what it finds.
  f = ReportFile{};
  // An offset rather than a pointer, because growing the names may move them.
  f.nameAt = log->namesUsed;
  f.nameLen = n;
  std::memcpy(log->names + log->namesUsed, name, n);
  log->namesUsed += n;
}

void log_report_figures(ReportLog* log, const FileFigures& file) {
  if (ReportFile* f = last(log)) f->figures = file;
}

void log_report_hits(ReportLog* log, const SetFigures& set) {
  // Sets are numbered from 1, the array from 0. Repeated reports for one set add up.
  if (ReportFile* f = last(log)) f->hits[set.set - 1] += static_cast<uint64_t>(set.hits);
}

void drop_report_file(ReportLog* log) {
  if (ReportFile* f = last(log)) {
    // The last name is at the end of the bytes, so going back to its start frees its room: after
    // "a.txt" and "bb.txt", 11 bytes used become 5.
    log->namesUsed = f->nameAt;
    --log->count;
  }
}

void free_report_log(ReportLog* log) {
  std::free(log->files);
  std::free(log->names);
  *log = ReportLog{};
}

bool write_report_json(FILE* out, const char* version, const ReportFigures& figures,
                       const PatternSet sets[4], const ReportLog& log,
                       const AlgorithmRuns* algorithms) {
  // Checked before the first byte is written, so an incomplete log leaves out untouched.
  if (log.failed) return false;
  std::fprintf(out, "{\n  \"version\": ");
  put_json_text(out, version, std::strlen(version));
  std::fprintf(out, ",\n");
  put_sets(out, sets, figures.totals);
  put_files(out, sets, log);
  put_totals(out, figures, log.count);
  if (algorithms != nullptr) put_algorithms(out, *algorithms);
  std::fprintf(out, "\n}\n");
  // The prints above ignore their results. The flush brings out errors of bytes still buffered,
  // and ferror remembers any earlier one.
  return std::fflush(out) == 0 && std::ferror(out) == 0;
}

void end_report_json(ReportJson* r, const ReportFigures& figures, const PatternSet sets[4]) {
  if (!write_report_json(r->out, r->version, figures, sets, r->log, r->algorithms))
    r->failed = true;
  // The log is released whether or not the write succeeded, so the document can be written from it
  // only once; out is left open.
  free_report_log(&r->log);
}

}  // namespace quorvendalis
