// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "front_end.h"

namespace quorvendalis {

namespace {

// The progress line is drawn this often at most.
constexpr double kProgressEvery = 0.2;

// The merge's sink with the first skip of its reports left out: a search
// made again in this process says first what a shard's result has said
// already.
struct CountedSink {
  // The sink the reports go on to; reports past the first skip reach it unchanged.
  SearchSink to;
  // Reports of every kind seen so far, dropped and passed on alike.
  uint64_t count = 0;
  uint64_t skip = 0;
};

// Each callback below asks this exactly once, since asking is what counts the report. With skip at
// 2, the calls that find count at 0 and 1 give false, and the one that finds 2 gives true, as do
// all after it.
bool due(void* context) {
  auto* c = static_cast<CountedSink*>(context);
  return c->count++ >= c->skip;
}

const SearchSink& to(void* context) { return static_cast<CountedSink*>(context)->to; }

void c_begin_file(void* c, const char* name) {
  if (due(c)) to(c).begin_file(to(c).context, name);
}
void c_file_decoded(void* c, const FileFigures& file) {
  if (due(c)) to(c).file_decoded(to(c).context, file);
}
void c_begin_set(void* c, int set) {
  if (due(c)) to(c).begin_set(to(c).context, set);
}
// Hits have a context of their own inside the sink, which need not be the one the other reports
// take.
void c_hit(void* c, const ScanHit& hit) {
  if (due(c)) to(c).hits.take(to(c).hits.context, hit);
}
void c_end_set(void* c, const SetFigures& set) {
  if (due(c)) to(c).end_set(to(c).context, set);
}
void c_cant_open(void* c, const char* name) {
  if (due(c)) to(c).cant_open(to(c).context, name);
}
void c_cant_decode(void* c, const char* name, const char* message) {
  if (due(c)) to(c).cant_decode(to(c).context, name, message);
}

// Both contexts are the same c, so hits and the other reports share one count. The sink points at
// c and must not be used after c is gone.
SearchSink counted_sink(CountedSink* c) {
  return {c,          c_begin_file, c_file_decoded, c_begin_set,
          {c, c_hit}, c_end_set,    c_cant_open,    c_cant_decode};
}

}  // namespace

// The monotonic clock does not jump when the time of day is set. Its start is arbitrary, so only
// the difference of two readings means anything.
double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Bit n stands for sets[n], and a set is in use when its mask is not empty: masks in sets 0 and 2
// give 1 | 4 = 5.
uint8_t sets_in_use(const PatternSet sets[4]) {
  uint8_t in = 0;
  for (int n = 0; n < 4; ++n)
    if (sets[n].mask.len != 0) in = static_cast<uint8_t>(in | 1u << n);
  return in;
}

// Copies what is to be compared, the selectors and the rounds, but none of the tallies. Null comes
// back both when there is nothing to compare and when memory runs out, so a caller tells the two
// apart by runs itself. The caller owns the copy.
AlgorithmRuns* shard_algorithm_runs(const AlgorithmRuns* runs) {
  if (runs == nullptr) return nullptr;
  auto* own = new (std::nothrow) AlgorithmRuns;
  if (own == nullptr) return nullptr;
  own->count = runs->count;
  for (int32_t k = 0; k < runs->count; ++k) own->selectors[k] = runs->selectors[k];
  own->rounds = runs->rounds;
  return own;
}

// Lack of memory is only told and leaves the status alone; a disagreement makes the status 1,
// whatever it was before.
int compared_status(const AlgorithmRuns& runs, int status) {
  if (runs.shortOfMemory)
    front_message("no memory to keep every set's hits: not every scan was compared");
  if (runs.disagreements == 0) return status;
  // The names take two steps: runs.algorithm is a place in selectors, and the selector found there
  // is the place in kAlgorithmNames. Place 0 is the algorithm the others are held against.
  front_message("%s: set %d: %s and %s find other hits, from line %lld on (%llu scan%s in all)",
                runs.file, runs.set, kAlgorithmNames[runs.selectors[runs.algorithm]],
                kAlgorithmNames[runs.selectors[0]], static_cast<long long>(runs.line),
                static_cast<unsigned long long>(runs.disagreements),
                runs.disagreements == 1 ? "" : "s");
  return 1;
}

// The merge's sink is the console sink, its hit lines on a thread and
// counting the files done on the way.
void start_merge(Merge* m, SearchRun* run, FILE* json, uint64_t files, uint64_t bytes) {
  m->sets = sets_in_use(run->sets);
  m->algorithms = run->algorithms;
  for (int n = 0; n < 4; ++n) m->console.hitFiles[n] = run->hitFiles[n];
  // The console points into m from here on, so m must stay where it is until the merge is closed.
  m->console.totals = &m->totals;
  m->console.json = json;
  if (run->reportJson != nullptr) m->console.report = &run->reportJson->log;
  m->totals.keepGoing = run->settings.keepGoing;
  m->console.behind = &m->consoleBehind;
  m->sink = console_sink(&m->console);
  // The tee takes its copy of the console sink before m->sink is replaced. The other way round it
  // would hand its reports to itself.
  if (run->page != nullptr) {
    m->tee = TeeSink{m->sink, page_sink(run->page)};
    m->sink = tee_sink(&m->tee);
  }
  for (int n = 0; n < 4; ++n)
    if (run->sets[n].mask.len != 0) write_hit_file_behind(run->hitFiles[n], &m->behind[n]);
  start_console_behind(&m->consoleBehind, stdout);
  // From now on front_message settles this console first, so a message does not overtake hit lines
  // still on their way.
  gMessageConsole = &m->consoleBehind;
  m->progress = isatty(STDERR_FILENO) == 1;
  m->startSeconds = now_seconds();
  m->figures.filesTotal = files;
  m->figures.bytesTotal = bytes;
}

// With now set, the time limit is passed over, but a standard error that is no terminal still gets
// no line.
void draw_progress(Merge* m, bool now) {
  if (!m->progress) return;
  const double t = now_seconds();
  if (!now && t - m->lastDrawn < kProgressEvery) return;
  m->lastDrawn = t;
  // The console may be the same terminal: its text goes first.
  settle_console_behind(&m->consoleBehind);
  std::fflush(stdout);
  // Drawn from a copy: m->figures keeps the totals, and the done figures are summed afresh for
  // each line.
  ProgressFigures shown = m->figures;
  shown.seconds = t - m->startSeconds;
  shown.filesDone = m->console.filesDone + m->aheadFiles;
  shown.bytesDone = m->console.bytesDone + m->aheadBytes;
  print_progress(stderr, shown);
  m->console.progressShown = true;
}

// What a replay that has reached the end of the result, or found it bad,
// makes of the shard: kMergeOn or kMergeStopped as the shard's search ended,
// kMergeFailed for a bad result; -1 while more is to come.
int shard_status(Merge* m, ShardReplay step, const ShardEnd& end, const char* label) {
  if (step == kReplayEnded) {
    // A shard's figures count only once its result has been read to the end. One that breaks off
    // adds nothing, so a search made here in its place can count the whole shard without counting
    // any part twice.
    add_report_figures(&m->counters, end.figures);
    if (m->algorithms != nullptr) add_algorithm_runs(m->algorithms, end.algorithms);
    return end.ending == kShardSearched ? kMergeOn : kMergeStopped;
  }
  if (step == kReplayBad) {
    settle_console_behind(&m->consoleBehind);
    front_message("%s: %s", label, end.message);
    return kMergeFailed;
  }
  return -1;
}

// Replays what the result holds, then waits for more, until the shard ends, proves bad or loses
// its writer. The reader and the end record are freed on every way out.
int merge_shard(Merge* m, int fd, int shard, const char* label, const ShardSource& source) {
  auto* reader = new (std::nothrow) ShardResultReader;
  if (reader == nullptr) {
    front_message("%s: no memory to read its result", label);
    return kMergeFailed;
  }
  reader->fd = fd;
  std::memcpy(reader->want.run, m->runId, kRunIdSize);
  // Shards are numbered from 0 here and from 1 in the result's identity: shard 0 of 8 is wanted as
  // 1 of 8.
  reader->want.shard = shard + 1;
  reader->want.count = m->shardCount;
  reader->want.sets = m->sets;
  reader->want.keepGoing = m->totals.keepGoing;
  compare_in_identity(&reader->want, m->algorithms);
  auto* end = new (std::nothrow) ShardEnd;
  if (end == nullptr) {
    delete reader;
    front_message("%s: no memory to read its result", label);
    return kMergeFailed;
  }
  int status = kMergeFailed;
  const SearchSink& sink = m->sink;
  for (;;) {
    status = shard_status(m, replay_shard_result(reader, sink, end), *end, label);
    if (status >= 0) break;
    char why[256] = "";
    // A false answer means no more will be written, and why then holds the words for the message.
    if (!source.wait(source.context, shard, why, sizeof why)) {
      // What the writer left after it was gone is all there is.
      status = shard_status(m, replay_shard_result(reader, sink, end), *end, label);
      // Searching here is a last resort, asked for only when the final replay neither reached the
      // end nor found the result bad.
      if (status < 0 && source.searchHere != nullptr && source.searchHere(source.context, shard)) {
        // The sink has had this many reports of the shard already; a search here has to leave out
        // as many.
        m->replayed = reader->reports;
        status = kMergeSearchHere;
      } else if (status < 0) {
        settle_console_behind(&m->consoleBehind);
        front_message("%s %s", label, why);
        status = kMergeFailed;
      }
      break;
    }
    draw_progress(m, false);
  }
  delete reader;
  delete end;
  return status;
}

// Searches the whole range from its start, as the reports to be left out can only be counted by
// making them again. This relies on the search giving its reports in the same order as the shard
// did.
int search_shard_here(Merge* m, SearchRun* run, const ShardRange& range, uint64_t skip) {
  CountedSink counted;
  counted.to = m->sink;
  counted.skip = skip;
  // The range is a pair of byte offsets into the list, so its names are passed as a start and a
  // length.
  const ListStatus searched =
      search_file_list(run->list + range.begin, range.end - range.begin, run->buffer, run->sets,
                       run->settings, &m->counters.counters, m->algorithms, counted_sink(&counted));
  return searched == kListSearched ? kMergeOn : kMergeStopped;
}

namespace {

// Runs only for a merge whose shards were all searched. The console is settled and the progress
// line cleared before the report, which would otherwise mix with them on a terminal.
int finish_merge(Merge* m, SearchRun* run) {
  settle_console_behind(&m->consoleBehind);
  if (m->console.progressShown) clear_progress(stderr);
  // A run that has begun its final report completes.
  hold_back_interrupts();
  // The scan counters start empty here because the shards' own sums are in m->counters, added
  // next.
  ReportFigures figures = take_report_figures(m->totals, ScanCounters{});
  add_report_figures(&figures, m->counters);
  final_report(stdout, figures);
  if (run->reportJson != nullptr) end_report_json(run->reportJson, figures, run->sets);
  if (run->page != nullptr) page_take_report(run->page, figures);
  const int ended = end_hit_files(run->hitFiles, m->totals);
  if (m->algorithms != nullptr)
    print_algorithm_table(stdout, *m->algorithms, figures.totals.TotalBytesDE);
  return ended;
}

// The message console is let go before it is ended, so that a later front_message does not settle
// a console that is over.
void close_merge(Merge* m) {
  if (gMessageConsole == &m->consoleBehind) gMessageConsole = nullptr;
  end_console_behind(&m->consoleBehind);
  for (HitFile* f : m->console.hitFiles)
    if (f != nullptr) end_hit_file_behind(f);
}

}  // namespace

// No name means no page, which is a success. run->page is set only once the file is open, and
// points into p, which must outlive the run's use of it.
bool open_page_file(PageFile* p, const char* name, SearchRun* run) {
  if (name == nullptr) return true;
  p->name = name;
  p->file = std::fopen(name, "wb");
  if (p->file == nullptr) {
    front_message("cannot write %s: %s", name, std::strerror(errno));
    return false;
  }
  run->page = &p->page;
  return true;
}

// A run that did not complete still gets its page, which says so and shows
// what was searched.
int close_page_file(PageFile* p, const SearchRun& run, int status) {
  if (p->file == nullptr) return status;
  PageReport report;
  report.page = &p->page;
  report.sets = run.sets;
  report.status = status;
  // The report only points at these bars, so they have to live until the page is written.
  AlgorithmBar bars[kAlgorithmCount];
  if (run.algorithms != nullptr) {
    report.algorithms = bars;
    report.algorithmCount = algorithm_bars(*run.algorithms, bars);
  }
  const bool written = write_report_page(p->file, report);
  // The close stands first in the test so that it happens even when the writing failed; it also
  // brings out errors of text still buffered.
  if (std::fclose(p->file) != 0 || !written) {
    front_message("cannot write %s: %s", p->name, std::strerror(errno));
    // A failed page turns success into 1 but does not hide an earlier failure: a status of 2 stays
    // 2.
    if (status == 0) status = 1;
  }
  // With the file null, a second call returns its status untouched.
  p->file = nullptr;
  end_page(&p->page);
  return status;
}

// Only kMergeOn gets the final report; any other outcome is turned into an exit status. The
// threads are ended on both paths, after the last output.
int end_merge(Merge* m, SearchRun* run, int status) {
  if (status == kMergeOn)
    status = finish_merge(m, run);
  else {
    status = run_exit_status(status);
    if (m->console.progressShown) clear_progress(stderr);
  }
  close_merge(m);
  return status;
}

}  // namespace quorvendalis
