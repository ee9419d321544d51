// SPDX-License-Identifier: Zlib
// Quorvendalis-parallel: one search run spread over this machine's cores, or
// over other hosts through GNU parallel or Slurm, with the serial run's
// console output and hit files. Shards run the engine over consecutive
// ranges of the list and write result files; the merge replays them, in list
// order, into the serial run's console sink.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "driver.h"
#include "report.h"

namespace quorvendalis {

// The front end's own name, and the prefix of its messages: the name it was
// called by, as the program's own messages carry theirs. Quorvendalis-merge
// is the same program.
constexpr const char* kFrontEnd = "Quorvendalis-parallel";
inline const char* gFrontName = kFrontEnd;

// Room for the answers to pattern entry that give four full sets.
constexpr int kAnswersSize = 16 * (kPatternMaxLen + 1);

// What the front end's command line asks for.
struct FrontOptions {
  int slots = 0;   // -j; 0: as many as the CPUs and memory allow
  int shards = 0;  // --shards; 0: as many as suit the work
  const char* exe = nullptr;
  const char* planDir = nullptr;
  const char* shardDir = nullptr;
  const char* json = nullptr;
  const char* reportJson = nullptr;
  bool keepGoing = false;
  const char* html = nullptr;
  // -S and --sshloginfile in their order, as GNU parallel's words.
  const char* hostWords[64];
  int hostWordCount = 0;
  // -e and --and: the sets as the answers to pattern entry that give them.
  int maskCount = 0;
  int nestedCount[4] = {0, 0, 0, 0};
  const char* masks[4] = {};
  const char* nested[4][3] = {};
  char answers[kAnswersSize];
  int32_t answersLen = 0;
  bool help = false;
  bool version = false;
  int32_t searchAlgorithm = 0;  // -SA1 to -SA4
  // --algorithms, as selectors in the order listed, and --rounds (0: not
  // given).
  int32_t algorithmCount = 0;
  int32_t algorithms[kAlgorithmCount] = {};
  int32_t rounds = 0;
  const char* listName = nullptr;
};

// The files a run writes beside its console and hit files: the hits as JSON
// lines, the final report as JSON.
struct RunOutputs {
  const char* jsonName = nullptr;
  FILE* json = nullptr;
  const char* reportName = nullptr;
  ReportJson report;
};

// Opens the outputs named (each may be null) before the run begins; false
// after a message.
bool open_run_outputs(const char* json, const char* reportJson, RunOutputs* outputs);

// Closes the outputs at the run's end; false after a message naming one that
// lost writes.
bool close_run_outputs(RunOutputs* outputs);

// Reads argv; false after naming the wrong argument on standard error.
bool read_front_options(int argc, char** argv, FrontOptions* options);

// What Quorvendalis-merge's command line asks for.
struct MergeOptions {
  const char* json = nullptr;
  const char* reportJson = nullptr;
  const char* html = nullptr;
  bool help = false;
  bool version = false;
  const char* runDir = nullptr;
};

// Reads the merge step's argv; false after naming the wrong argument.
bool read_merge_options(int argc, char** argv, MergeOptions* options);

// The usage texts, on out.
void print_front_usage(FILE* out);
void print_merge_usage(FILE* out);

// The merge step's version line.
void print_merge_version(FILE* out);

// The version line that hosts must agree on.
void print_front_version(FILE* out);

// A message of the front end's own on standard error, after the console's
// text that comes before it.
void front_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console whose hit lines a merge writes on a thread: a message waits
// until they are written, as standard error may be the console's file too.
inline ConsoleBehind* gMessageConsole = nullptr;

// The job slots of this machine: the CPUs this process may use, fewer where
// memory would not hold a decode buffer for each.
int default_slots();

// The job slots of a run: those of -j, or this machine's.
int job_slots(const FrontOptions& options);

// How many shards of this machine run at once: -j, or as many as the
// available memory holds, since shards that share the CPUs end together.
int shards_at_once(const FrontOptions& options);

// One listed name of the list: its line's bytes, what it weighs as work (the
// text it decodes to, and what a file costs beyond it), its bytes on disk,
// and whether it is a stream (a pipe, a terminal, a device) that must not be
// cut from the next stream, since it may be the same one.
struct ListedName {
  int32_t begin;
  int32_t end;
  uint64_t weight;
  uint64_t disk;
  bool stream;
};

// What a regular file of diskSize bytes open on fd weighs as text: a plain
// file its size, a gzip file the text its trailer tells, within bounds.
uint64_t text_weight(int fd, uint64_t diskSize);

// The names of list[0..size) in order; *count of them, in a block the
// caller frees. *ownHitFile is set when one of them is a hit file of files.
ListedName* list_names(const char* list, int32_t size, HitFile* const files[4], int* count,
                       bool* ownHitFile);

// Which file a listed name's stat found, if any, and whether its text is
// yet to be estimated from the small files that were read.
enum NameFileState : uint8_t { kNotMeasured, kFound, kMissing, kNoFile };
struct NameFile {
  dev_t dev;
  ino_t ino;
  NameFileState state;
  bool unread;
};

// The names of a list being measured, by up to kMostSizingThreads helper
// threads beside the caller; nothing in it is read until finish_sizing.
constexpr int kMostSizingThreads = 4;
struct NameSizing {
  const char* list = nullptr;
  int32_t size = 0;
  ListedName* names = nullptr;
  NameFile* files = nullptr;
  int count = 0;
  std::atomic<int> next{0};  // the first name that no one has claimed
  pthread_t threads[kMostSizingThreads];
  int threadCount = 0;
};

// Reads the names of list[0..size), which must stay as it is until the
// finish, and starts their stats on at most mostThreads helper threads;
// false without memory.
bool start_sizing(const char* list, int32_t size, int mostThreads, NameSizing* s);

// What list_names returns, once the stats of s are done; s is then empty.
ListedName* finish_sizing(NameSizing* s, HitFile* const files[4], int* count, bool* ownHitFile);

// The weight of a shard that runs long against starting it, in bytes of
// text: a shard forked here starts in a millisecond, one on an engine (GNU
// parallel, Slurm) takes a tenth of a second or more, and a shard searches
// several hundred megabytes of text a second.
constexpr uint64_t kLongForkedShard = 4 * 1048576ULL;
constexpr uint64_t kLongEngineShard = 64 * 1048576ULL;

// How many shards work of weight in names files is cut into on slots slots,
// more than one a slot only where each would still be longShard long.
int shard_count(uint64_t weight, int names, int slots, uint64_t longShard);

// At most count consecutive ranges of names, the heaviest as light as it can
// be; starts[0..ranges] are their first names, starts[ranges] = count of
// names. Returns the number of ranges; starts holds count + 1 entries.
int split_names(const ListedName* names, int nameCount, int count, int* starts);

// A shard's range: the bytes of the list that its names stand in, their
// weight, their bytes on disk and their number.
struct ShardRange {
  int32_t begin;
  int32_t end;
  uint64_t weight;
  uint64_t disk;
  uint64_t files;
};

// The bytes on disk of range's files, as a search run measures them.
inline uint64_t bytes_on_disk(const ShardRange& range) { return range.disk; }

// The text that range's files decode to, as far as their weights tell: its
// weight without what each file costs beyond its text.
uint64_t text_bytes(const ShardRange& range);

// Cuts names into ranges for the shards wanted (0: as suits slots); returns
// their number, in a block of *ranges the caller frees.
int plan_shards(const ListedName* names, int nameCount, int wanted, int slots, uint64_t longShard,
                ShardRange** ranges);

// How messages name shard k (0-based) of count: by its number and the first
// name of its range of list.
constexpr size_t kShardLabelSize = kMaxNameLen + 64;
void shard_label(const char* list, const ShardRange& range, int k, int count,
                 char label[kShardLabelSize]);

// The merge: the serial run's console sink fed by shard result files in
// order, with the run's counters added up and a progress line on a terminal.
struct Merge {
  ConsoleSink console;
  RunTotals totals;
  ReportFigures counters;
  SearchSink sink;
  TeeSink tee;  // the console's sink and the report page's, where there is a page
  bool progress = false;
  double startSeconds = 0.0;
  double lastDrawn = 0.0;
  ProgressFigures figures;
  // Shards that have ended but wait to be merged: their work is done too.
  uint64_t aheadFiles = 0;
  uint64_t aheadBytes = 0;
  int shardCount = 0;
  // Whose results are merged: the run's identity and the sets in use.
  unsigned char runId[kRunIdSize] = {};
  uint8_t sets = 0;
  // What the sink was told of the shard being merged, in reports.
  uint64_t replayed = 0;
  // The run's comparison of algorithms, if any: the shards' figures add up.
  AlgorithmRuns* algorithms = nullptr;
  // The hit files of the sets in use and the console's hit lines are
  // written on threads of their own, each beside the others.
  WriteBehind behind[4];
  ConsoleBehind consoleBehind;
};

// Starts m on the run's hit files, with json (or null) for the hits.
void start_merge(Merge* m, SearchRun* run, FILE* json, uint64_t files, uint64_t bytes);

// Draws the progress line, if it is due.
void draw_progress(Merge* m, bool now);

// The report page of --html: its file, opened before the run so that a
// name that cannot be written fails at once, and what collects it.
struct PageFile {
  const char* name = nullptr;
  FILE* file = nullptr;
  PageCollector page;
};

// Opens the page's file name, if not null, and has run collect for it;
// false after a message.
bool open_page_file(PageFile* p, const char* name, SearchRun* run);

// Writes the page of run, which came to exit status status, and closes its
// file; returns the status, 1 after a message where the page could not be
// written.
int close_page_file(PageFile* p, const SearchRun& run, int status);

// Ends a merge that came to status: after every shard (status 0) the final
// report and the hit files' endings, after a failure the progress line
// cleared; either way the writer threads of the console and the hit files
// end. Returns the run's exit status.
int end_merge(Merge* m, SearchRun* run, int status);

// Where a merge waits for a shard's results: wait blocks until more may be
// there and returns false once the shard's writer is gone for good, with its
// reason in why.
// searchHere, where it is set, tells whether a shard that is gone without a
// whole result ran out of room for it and may be searched in this process.
struct ShardSource {
  void* context;
  bool (*wait)(void* context, int shard, char* why, size_t whySize);
  bool (*searchHere)(void* context, int shard) = nullptr;
};

// How a shard's process ends, as its exit status: its range searched, or
// stopped at a file that ended the run; gone with the front end before it
// began; or without a whole result file.
enum ShardExit : int {
  kShardExitSearched = 0,
  kShardExitStopped = 1,
  kShardExitOrphaned = 2,
  kShardExitNoResult = 3,
  kShardExitNoRoom = 4,
};

// What merging a shard came to: on to the next one, a file that ended the
// run there (printed as the serial run does), or a message on standard
// error.
// A shard whose result ran out of room is left to be searched here, past what
// of it was replayed (kMergeSearchHere, never a run's status).
enum MergeStatus : int { kMergeOn = 0, kMergeStopped = 1, kMergeFailed = 2, kMergeSearchHere = 3 };

// The exit status of a run whose merge came to status: a merge that could
// not go on is a failure of the run.
inline int run_exit_status(int status) { return status == kMergeFailed ? 1 : status; }

// The pattern sets in use, bit n - 1 for set n, as a result names them.
uint8_t sets_in_use(const PatternSet sets[4]);

// A comparison of the algorithms of runs with nothing counted yet, for one
// shard's part of it; null where runs is null, or without memory.
AlgorithmRuns* shard_algorithm_runs(const AlgorithmRuns* runs);

// The run's status once its comparison of algorithms is known: 1 after
// naming where two of them found other hits.
int compared_status(const AlgorithmRuns& runs, int status);

// A new run's identity, which its shards' results carry: random bytes.
void make_run_id(unsigned char id[kRunIdSize]);

// Replays shard (0-based) of the merge from fd to its end, refusing a result
// that is not shard's of m->shardCount in m's run; returns its MergeStatus.
// label names the shard in messages.
int merge_shard(Merge* m, int fd, int shard, const char* label, const ShardSource& source);

// Searches range of the run's list in this process into the merge's sink,
// leaving out the first skip reports, which a shard's result gave already;
// the MergeStatus of the search.
int search_shard_here(Merge* m, SearchRun* run, const ShardRange& range, uint64_t skip);

// The seconds of the monotonic clock.
double now_seconds();

// The whole search on this machine, with shards forked from here; the names
// of the list are those of sizing, if it is not null.
int search_here(const FrontOptions& options, SearchRun* run, NameSizing* sizing, FILE* json);

// Whether every host of options runs this version of the front end, before
// anything else is done; 0, or 1 after a message.
int check_hosts(const FrontOptions& options, const char* exe);

// The whole search with shards on the hosts of options, through GNU parallel.
int search_on_hosts(const FrontOptions& options, const char* exe, SearchRun* run, FILE* json);

// --plan: pattern entry, then the run directory's shards; the exit status.
int plan_run(const FrontOptions& options, SearchRun* run);

// --shard: one shard of a run directory; the exit status.
int run_shard_dir(const char* shardDir);

// Writes the run directory of a planned run: its record and one directory
// with a task per range, each with the run's identity. Returns 0, or 1 after
// a message.
// prompts is false where the answers came from the command line: the merge
// shows no prompts then.
int write_run_dir(const char* dir, const SearchRun& run, const ShardRange* ranges, int count,
                  int32_t timeStart, const unsigned char runId[kRunIdSize], bool prompts);

// Quorvendalis-merge's main: replays a run directory; the exit status.
int merge_main(int argc, char** argv);

// The answers that give sets when read by pattern entry, into answers (at
// least kAnswersSize bytes); returns their length.
int32_t answers_of(const PatternSet sets[4], char* answers);

}  // namespace quorvendalis
