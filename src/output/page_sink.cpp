// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report.h"

namespace quorvendalis {

namespace {

// The tee functions hand each event to first and then to second, each with its own context. No
// pointer is tested, so both sinks must have every function set.
void tee_begin_file(void* context, const char* name) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.begin_file(t->first.context, name);
  t->second.begin_file(t->second.context, name);
}

void tee_file_decoded(void* context, const FileFigures& file) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.file_decoded(t->first.context, file);
  t->second.file_decoded(t->second.context, file);
}

void tee_begin_set(void* context, int set) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.begin_set(t->first.context, set);
  t->second.begin_set(t->second.context, set);
}

void tee_take(void* context, const ScanHit& hit) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.hits.take(t->first.hits.context, hit);
  t->second.hits.take(t->second.hits.context, hit);
}

void tee_end_set(void* context, const SetFigures& set) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.end_set(t->first.context, set);
  t->second.end_set(t->second.context, set);
}

void tee_cant_open(void* context, const char* name) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.cant_open(t->first.context, name);
  t->second.cant_open(t->second.context, name);
}

void tee_cant_decode(void* context, const char* name, const char* message) {
  auto* t = static_cast<TeeSink*>(context);
  t->first.cant_decode(t->first.context, name, message);
  t->second.cant_decode(t->second.context, name, message);
}

// Room for count more of an array of *room, doubled as it grows; false
// without memory.
template <typename T>
bool make_room(T** items, int32_t count, int32_t* room) {
  // One free place is enough, as callers add one item at a time: with 64 in use of 64, the array
  // grows to 128.
  if (count < *room) return true;
  const int32_t grown = *room == 0 ? 64 : *room * 2;
  void* p = std::realloc(*items, static_cast<size_t>(grown) * sizeof(T));
  // A failed realloc leaves the old block valid, so *items and *room stay as they were and nothing
  // already kept is lost.
  if (p == nullptr) return false;
  *items = static_cast<T*>(p);
  *room = grown;
  return true;
}

// Copies bytes[0..n) and a NUL into the page's bytes; returns where they
// start, or false without memory (or past the 4 GiB that offsets reach).
bool keep_bytes(PageCollector* p, const char* bytes, size_t n, uint32_t* at) {
  // The 1 is for the NUL. With used at 10 and n at 5, the text takes 10 to 14, the NUL 15, and
  // used becomes 16.
  const size_t need = p->used + n + 1;
  if (need > UINT32_MAX) return false;
  if (need > p->room) {
    size_t grown = p->room == 0 ? 65536 : p->room;
    while (grown < need) grown *= 2;
    // The block may move here, which is why texts are kept as offsets and not as pointers.
    void* q = std::realloc(p->bytes, grown);
    if (q == nullptr) return false;
    p->bytes = static_cast<char*>(q);
    p->room = grown;
  }
  *at = static_cast<uint32_t>(p->used);
  // memcpy must not be given a null pointer, even for no bytes.
  if (n > 0) std::memcpy(p->bytes + p->used, bytes, n);
  p->bytes[p->used + n] = '\0';
  p->used = need;
  return true;
}

// The current file among the names, kept at its first shown hit; -1
// without memory.
int32_t current_file(PageCollector* p) {
  if (p->fileIndex >= 0) return p->fileIndex;
  const char* name = p->fileName != nullptr ? p->fileName : "";
  uint32_t at = 0;
  if (!make_room(&p->names, p->nameCount, &p->nameRoom) ||
      !keep_bytes(p, name, std::strlen(name), &at))
    return -1;
  // Entered only once both the place and the text are had; after a failure fileIndex is still -1,
  // and the next hit to be shown tries again.
  p->names[p->nameCount] = at;
  p->fileIndex = p->nameCount++;
  return p->fileIndex;
}

PageCollector* collector(void* context) { return static_cast<PageCollector*>(context); }

void page_begin_file(void* context, const char* name) {
  PageCollector* p = collector(context);
  // Only the pointer is kept, so the name must stay valid until current_file copies it at the
  // file's first shown hit.
  p->fileName = name;
  p->fileIndex = -1;
}

void page_file_decoded(void* context, const FileFigures& file) {
  PageCollector* p = collector(context);
  ++p->files;
  add_file_figures(&p->totals, file);
}

// page_take files its hits under this set, so it must be told before they come.
void page_begin_set(void* context, int set) { collector(context)->set = set; }

// Only the first limit hits of a set are kept; the others are counted.
void page_take(void* context, const ScanHit& hit) {
  PageCollector* p = collector(context);
  // Counted before any test, so hits that are not shown use up numbers too: if set 1 has hits 1 to
  // 5 and a limit of 2, the next set starts at 6.
  ++p->hitNumber;
  if (p->set < 1 || p->set > 4) return;
  PageSetHits& s = p->sets[p->set - 1];
  ++s.hits;
  // shownCount runs on from file to file, so the limit holds for a set over all files together.
  if (s.shownCount >= p->limit) return;
  const int32_t file = current_file(p);
  const int32_t len = hit.len < kPageMostText ? hit.len : kPageMostText;
  uint32_t text = 0;
  // Comparing with the last group is enough, since a file's hits in a set come together.
  const bool newGroup = s.groupCount == 0 || s.groups[s.groupCount - 1].file != file;
  // All the memory is had before any count changes, so a failure leaves groups and shown hits in
  // step. The hit is then missing from the page but still counted in s.hits.
  if (file < 0 || !make_room(&s.shown, s.shownCount, &s.shownRoom) ||
      (newGroup && !make_room(&s.groups, s.groupCount, &s.groupRoom)) ||
      !keep_bytes(p, hit.line, static_cast<size_t>(len), &text)) {
    p->shortOfMemory = true;
    return;
  }
  // shownCount is the place the new hit is about to take. After three hits of file 0, one of file
  // 1 makes the group {1, 3, 0, 0}, and the hit goes to shown[3].
  if (newGroup) s.groups[s.groupCount++] = PageGroup{file, s.shownCount, 0, 0};
  ++s.groups[s.groupCount - 1].shown;
  s.shown[s.shownCount++] = PageHit{p->hitNumber, hit.lineNumber, file, text, len};
}

// The file's count of the set goes to its group, where it has one.
void page_end_set(void* context, const SetFigures& set) {
  PageCollector* p = collector(context);
  add_set_figures(&p->totals, set);
  if (set.set < 1 || set.set > 4) return;
  PageSetHits& s = p->sets[set.set - 1];
  // The last group may belong to an earlier file, where this one had no hit shown in the set; its
  // count must then not overwrite the other's.
  if (p->fileIndex >= 0 && s.groupCount > 0 && s.groups[s.groupCount - 1].file == p->fileIndex)
    s.groups[s.groupCount - 1].hits = set.hits;
}

// Without memory for its words the stop is still told, without them.
void stopped(PageCollector* p, PageStop stop, const char* name, const char* message) {
  p->stop = stop;
  if (!keep_bytes(p, name, std::strlen(name), &p->stopName) ||
      !keep_bytes(p, message, std::strlen(message), &p->stopMessage)) {
    // Both are dropped even if the name was kept, so a reader finds either the two texts or
    // neither.
    p->stopName = p->stopMessage = kPageNoText;
    p->shortOfMemory = true;
  }
}

void page_cant_open(void* context, const char* name) {
  stopped(collector(context), kPageCantOpen, name, "");
}

void page_cant_decode(void* context, const char* name, const char* message) {
  stopped(collector(context), kPageCantDecode, name, message);
}

}  // namespace

SearchSink tee_sink(TeeSink* tee) {
  // The order must be that of SearchSink's members. The functions for begin_file and cant_open
  // have the same signature, so the compiler would not notice them swapped.
  return SearchSink{tee,           tee_begin_file,         tee_file_decoded,
                    tee_begin_set, HitSink{tee, tee_take}, tee_end_set,
                    tee_cant_open, tee_cant_decode};
}

// The sink holds the pointer to page, which must outlive it.
SearchSink page_sink(PageCollector* page) {
  return SearchSink{page,           page_begin_file,          page_file_decoded,
                    page_begin_set, HitSink{page, page_take}, page_end_set,
                    page_cant_open, page_cant_decode};
}

void page_take_report(PageCollector* page, const ReportFigures& figures) {
  page->figures = figures;
  page->reported = true;
}

// Every text offset, stopName and stopMessage included, is void after this, since the bytes behind
// it are gone; the page must be written out before.
void end_page(PageCollector* page) {
  for (PageSetHits& s : page->sets) {
    std::free(s.shown);
    std::free(s.groups);
    s = PageSetHits{};
  }
  std::free(page->bytes);
  std::free(page->names);
  page->bytes = nullptr;
  page->names = nullptr;
  page->used = page->room = 0;
  page->nameCount = page->nameRoom = 0;
}

}  // namespace quorvendalis
