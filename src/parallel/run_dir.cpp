// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "front_end.h"

namespace quorvendalis {

namespace {

// A run directory holds "run", the run's record, "shards", the names of
// its shard directories one a line, and per shard a directory holding
// "task", the run's record with the shard's part of the list; the shard
// step writes "result" beside it. Names and paths go into the records with
// their lengths, so no byte of them can split them.
constexpr char kTaskMagic[] = "Quorvendalis shard task\n";
// The terminator is left out: the file holds the magic's characters alone, and read_task compares
// just as many.
constexpr size_t kTaskMagicLen = sizeof kTaskMagic - 1;

// The flags of a run's record: whether it keeps going past bad files, and
// whether its answers came from the command line, without prompts.
constexpr int32_t kTaskKeepsGoing = 1;
constexpr int32_t kTaskNoPrompts = 2;

// What a shard needs of its run, and its part of the list.
struct Task {
  // Both paths are C strings here. A record carries them with their lengths, and reading refuses
  // 4096 bytes or more, so the terminator has its place.
  char prog[4096];
  char cwd[4096];
  int32_t searchAlgorithm;
  int32_t flags;
  // The algorithms a comparing run lists (none: 0) and its rounds.
  int32_t algorithmCount;
  int32_t algorithms[kAlgorithmCount];
  int32_t rounds;
  char answers[kAnswersSize];
  // The answers count by this length: answers_of puts no terminator behind them.
  int32_t answersLen;
  // The size of the whole run's list, which the merge hands to its set-up; listLen is the size of
  // this shard's part.
  int32_t listSize;
  int32_t timeStart;
  // From 1 in a shard's task; 0 in the run's own record, which belongs to no shard.
  int32_t number;
  int32_t count;
  unsigned char runId[kRunIdSize];
  char* list;  // the part of the list, malloc'ed
  int32_t listLen;
};

// A 32-bit length, then the bytes. An empty field is its length alone, so p may be null when n is
// 0, as it is for the list of the run's record.
bool put_bytes(FILE* f, const void* p, size_t n) {
  const auto len = static_cast<uint32_t>(n);
  return std::fwrite(&len, sizeof len, 1, f) == 1 && (n == 0 || std::fwrite(p, 1, n, f) == n);
}

// Integers go out as they lie in memory, so a record reads back correctly where the byte order is
// the same.
bool put_int(FILE* f, int32_t v) { return std::fwrite(&v, sizeof v, 1, f) == 1; }

// The order of the fields here is the format. read_task takes them back in the same order, so a
// change to one needs the same change in the other.
bool write_task(const char* path, const Task& t) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  // Tasks share the version number of the shard results, and read_task accepts no other.
  const uint32_t version = kShardResultVersion;
  bool ok = std::fwrite(kTaskMagic, 1, kTaskMagicLen, f) == kTaskMagicLen &&
            std::fwrite(&version, sizeof version, 1, f) == 1 &&
            put_bytes(f, t.prog, std::strlen(t.prog)) && put_bytes(f, t.cwd, std::strlen(t.cwd)) &&
            put_int(f, t.searchAlgorithm) && put_int(f, t.flags) && put_int(f, t.algorithmCount) &&
            std::fwrite(t.algorithms, sizeof t.algorithms, 1, f) == 1 && put_int(f, t.rounds) &&
            put_bytes(f, t.answers, static_cast<size_t>(t.answersLen)) && put_int(f, t.listSize) &&
            put_int(f, t.timeStart) && put_int(f, t.number) && put_int(f, t.count) &&
            put_bytes(f, t.runId, kRunIdSize) &&
            put_bytes(f, t.list, static_cast<size_t>(t.listLen));
  // Buffered bytes may reach the disk only at the close, so a full disk can first show here. The
  // file is closed even where a write failed before.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Takes back what put_bytes wrote and adds a terminator. A length equal to room is refused as
// well, since the terminator needs a byte: with room 4096 the longest field is 4095 bytes.
bool get_bytes(FILE* f, char* into, size_t room, size_t* len) {
  uint32_t n = 0;
  if (std::fread(&n, sizeof n, 1, f) != 1 || n >= room) return false;
  if (n > 0 && std::fread(into, 1, n, f) != n) return false;
  into[n] = '\0';
  *len = n;
  return true;
}

bool get_int(FILE* f, int32_t* v) { return std::fread(v, sizeof *v, 1, f) == 1; }

// A comparison's algorithms, each a selector once, and its rounds; or none.
bool get_algorithms(FILE* f, Task* t) {
  // The array has its full size in the record whatever the count is, so it is read whole before
  // the count is judged; otherwise the fields after it would be read from the wrong place.
  if (!get_int(f, &t->algorithmCount) ||
      std::fread(t->algorithms, sizeof t->algorithms, 1, f) != 1 || !get_int(f, &t->rounds))
    return false;
  if (t->algorithmCount == 0) return true;
  if (t->algorithmCount < 0 || t->algorithmCount > kAlgorithmCount || t->rounds < 1 ||
      t->rounds > kMostRounds)
    return false;
  // One bit for each selector met. With the list 1, 1 the first entry makes seen 2, and the second
  // finds bit 1 set and is refused. The range is checked before the shift, which a negative or too
  // large selector would make undefined.
  unsigned seen = 0;
  for (int32_t k = 0; k < t->algorithmCount; ++k) {
    const int32_t a = t->algorithms[k];
    if (a < 0 || a >= kAlgorithmCount || (seen >> a & 1) != 0) return false;
    seen |= 1u << a;
  }
  return true;
}

// The comparison of a task's run, or null where it compares nothing.
AlgorithmRuns* task_algorithm_runs(const Task& t) {
  // Null can also mean that shard_algorithm_runs gave nothing for a run that does compare. The
  // callers tell the two apart by algorithmCount.
  if (t.algorithmCount == 0) return nullptr;
  AlgorithmRuns runs;
  runs.count = t.algorithmCount;
  for (int32_t k = 0; k < t.algorithmCount; ++k) runs.selectors[k] = t.algorithms[k];
  runs.rounds = t.rounds;
  return shard_algorithm_runs(&runs);
}

// Reads a task or run record; false with why set.
bool read_task(const char* path, Task* t, char* why, size_t whySize) {
  // On success the caller owns t->list and frees it; deleting the Task does not.
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::snprintf(why, whySize, "cannot read %s: %s", path, std::strerror(errno));
    return false;
  }
  char magic[kTaskMagicLen];
  uint32_t version = 0;
  size_t n = 0;
  bool ok = std::fread(magic, 1, kTaskMagicLen, f) == kTaskMagicLen &&
            std::memcmp(magic, kTaskMagic, kTaskMagicLen) == 0 &&
            std::fread(&version, sizeof version, 1, f) == 1;
  // Three failures get their own words: a file of another kind, a record of another format, and a
  // record that starts well but does not read to its end. Only the last case has looked at the
  // fields.
  if (!ok) {
    std::snprintf(why, whySize, "%s is not a shard task of Quorvendalis-parallel --plan", path);
  } else if (version != kShardResultVersion) {
    std::snprintf(why, whySize,
                  "%s is of format %u, and this program reads format %u: it comes from another "
                  "version of Quorvendalis-parallel",
                  path, version, kShardResultVersion);
    ok = false;
  } else {
    // The chain stops at the first field that fails, as each later one is found only by reading
    // those before it. A flag bit outside the two known ones is refused rather than ignored.
    ok = get_bytes(f, t->prog, sizeof t->prog, &n) && get_bytes(f, t->cwd, sizeof t->cwd, &n) &&
         get_int(f, &t->searchAlgorithm) && get_int(f, &t->flags) &&
         (t->flags & ~(kTaskKeepsGoing | kTaskNoPrompts)) == 0 && get_algorithms(f, t) &&
         get_bytes(f, t->answers, sizeof t->answers, &n);
    t->answersLen = static_cast<int32_t>(n);
    ok = ok && get_int(f, &t->listSize) && get_int(f, &t->timeStart) && get_int(f, &t->number) &&
         get_int(f, &t->count);
    // One byte more than the id, for the terminator get_bytes adds. The id may itself hold zero
    // bytes, so its length is checked instead of its text.
    char id[kRunIdSize + 1];
    ok = ok && get_bytes(f, id, sizeof id, &n) && n == kRunIdSize;
    std::memcpy(t->runId, id, kRunIdSize);
    uint32_t len = 0;
    // The list goes past get_bytes because its buffer is made to its length. The limit keeps
    // listLen from turning negative and len + 1 from wrapping to 0.
    ok = ok && std::fread(&len, sizeof len, 1, f) == 1 && len <= INT32_MAX;
    // The extra byte makes an empty list ask for 1 byte, so null means a lack of memory and not an
    // empty list.
    t->list = ok ? static_cast<char*>(std::malloc(len + 1)) : nullptr;
    ok = ok && t->list != nullptr && (len == 0 || std::fread(t->list, 1, len, f) == len);
    t->listLen = static_cast<int32_t>(len);
    if (!ok) std::snprintf(why, whySize, "%s is cut short or damaged", path);
  }
  std::fclose(f);
  return ok;
}

// False when the path was cut. snprintf gives the length it needed without the terminator: in a
// room of 8, "ab/task" needs 7 and fits, while "abc/task" needs 8 and does not.
bool join(char* out, size_t room, const char* dir, const char* name) {
  return std::snprintf(out, room, "%s/%s", dir, name) < static_cast<int>(room);
}

// Returns the offset behind the newline, where the next answer goes. The field is copied by its
// length; room in out is the caller's to provide.
int32_t put_answer(char* out, int32_t at, const PatternField& field) {
  std::memcpy(out + at, field.text, static_cast<size_t>(field.len));
  out[at + field.len] = '\n';
  return at + field.len + 1;
}

// The run's record as the merge needs it: shard count, names and results.
struct RunDir {
  // Its number is 0 and its list is empty; its count is the number of shards planned.
  Task run;
  // The array and each path in it are allocated here in read_run_dir and freed by merge_main.
  char** shardDirs;
  int count;
};

// The run's record is read first, since its count says how many names "shards" must hold.
int read_run_dir(const char* dir, RunDir* rd) {
  char path[8192];
  char why[8448];
  if (!join(path, sizeof path, dir, "run") || !read_task(path, &rd->run, why, sizeof why)) {
    front_message("%s", why);
    return 1;
  }
  join(path, sizeof path, dir, "shards");
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    front_message("cannot read %s: %s", path, std::strerror(errno));
    return 1;
  }
  // One entry more than needed, so that a run of no shards still gets an array and null means no
  // memory.
  rd->shardDirs =
      static_cast<char**>(std::calloc(static_cast<size_t>(rd->run.count) + 1, sizeof(char*)));
  rd->count = 0;
  char line[4096];
  while (rd->shardDirs != nullptr && rd->count < rd->run.count &&
         std::fgets(line, sizeof line, f) != nullptr) {
    // A last line without a newline keeps all its characters, as strcspn then stops at the
    // terminator.
    line[std::strcspn(line, "\n")] = '\0';
    // Two bytes for the slash and the terminator: "plan" and "shard.0001" take 4 + 10 + 2 = 16.
    char* full = static_cast<char*>(std::malloc(std::strlen(dir) + std::strlen(line) + 2));
    if (full == nullptr) break;
    std::sprintf(full, "%s/%s", dir, line);
    rd->shardDirs[rd->count++] = full;
  }
  std::fclose(f);
  // A short file and a lack of memory in the loop both end here, so the merge does not go on with
  // part of the shards.
  if (rd->count != rd->run.count) {
    front_message("%s lists %d shards of %d", path, rd->count, rd->run.count);
    return 1;
  }
  return 0;
}

// Results of a planned run are whole once they are there: the shard step
// renames them into place.
bool no_more(void*, int, char* why, size_t whySize) {
  // merge_main hands this to merge_shard as its source of further bytes. A file on disk will not
  // grow, so the answer is always false, with the reason.
  std::snprintf(why, whySize, "did not complete: its result file ends early");
  return false;
}

}  // namespace

// Writes the answers as they would be typed, one a line, with an empty line where a set or the run
// of sets ends early. The mask "*.c" with the one nested pattern "foo" and no second set gives
// "*.c", "foo" and two empty lines, 10 bytes. A set with all three nested patterns has no empty
// line after them. out must have room for up to 16 fields and their newlines.
int32_t answers_of(const PatternSet sets[4], char* out) {
  int32_t at = 0;
  for (int n = 0; n < 4; ++n) {
    at = put_answer(out, at, sets[n].mask);
    if (sets[n].mask.len == 0) break;
    int k = 0;
    for (; k < 3; ++k) {
      at = put_answer(out, at, sets[n].nested[k]);
      if (sets[n].nested[k].len == 0) break;
    }
  }
  return at;
}

// Writes the tasks and the list of shards first and the run's record last. The merge starts from
// that record, so a directory whose writing broke off before it is refused.
int write_run_dir(const char* dir, const SearchRun& run, const ShardRange* ranges, int count,
                  int32_t timeStart, const unsigned char runId[kRunIdSize], bool prompts) {
  auto* t = new (std::nothrow) Task;
  if (t == nullptr) return 1;
  std::snprintf(t->prog, sizeof t->prog, "%s", prog);
  if (getcwd(t->cwd, sizeof t->cwd) == nullptr) {
    front_message("cannot tell the working directory: %s", std::strerror(errno));
    delete t;
    return 1;
  }
  t->searchAlgorithm = run.settings.SearchAlgorithm;
  t->flags = (run.settings.keepGoing ? kTaskKeepsGoing : 0) | (prompts ? 0 : kTaskNoPrompts);
  t->answersLen = answers_of(run.sets, t->answers);
  const AlgorithmRuns* runs = run.algorithms;
  t->algorithmCount = runs != nullptr ? runs->count : 0;
  // The unused entries are zeroed because write_task writes the whole array.
  for (int32_t k = 0; k < kAlgorithmCount; ++k)
    t->algorithms[k] = k < t->algorithmCount ? runs->selectors[k] : 0;
  t->rounds = runs != nullptr ? runs->rounds : 0;
  t->listSize = run.listSize;
  t->timeStart = timeStart;
  t->count = count;
  std::memcpy(t->runId, runId, kRunIdSize);
  char path[8192];
  FILE* shards = join(path, sizeof path, dir, "shards") ? std::fopen(path, "wb") : nullptr;
  bool ok = shards != nullptr;
  for (int k = 0; ok && k < count; ++k) {
    char name[32];
    // Numbers start at 1 and are padded to four digits: the first shard is shard.0001, and a
    // ten-thousandth would be shard.10000.
    std::snprintf(name, sizeof name, "shard.%04d", k + 1);
    char sub[8192];
    // mkdir fails on a name that exists, so a shard never lands in a directory that was there
    // before.
    ok = join(sub, sizeof sub, dir, name) && mkdir(sub, 0777) == 0 &&
         join(path, sizeof path, sub, "task");
    t->number = k + 1;
    // The task borrows its part of the run's list, so nothing here frees it. A range from 100 to
    // 250 gives 150 bytes starting at byte 100.
    t->list = run.list + ranges[k].begin;
    t->listLen = ranges[k].end - ranges[k].begin;
    ok = ok && write_task(path, *t) && std::fprintf(shards, "%s\n", name) > 0;
  }
  // The same Task now becomes the run's record: no shard number and no list, with the settings,
  // answers and id that the shards got.
  t->number = 0;
  t->list = nullptr;
  t->listLen = 0;
  if (shards != nullptr && std::fclose(shards) != 0) ok = false;
  ok = ok && join(path, sizeof path, dir, "run") && write_task(path, *t);
  if (!ok) front_message("cannot write the run directory %s: %s", dir, std::strerror(errno));
  delete t;
  return ok ? 0 : 1;
}

// The directory is made before any pattern is asked for, so one that exists ends the run at once
// and is left as it was.
int plan_run(const FrontOptions& options, SearchRun* run) {
  if (mkdir(options.planDir, 0777) != 0) {
    front_message("cannot make the run directory %s: %s", options.planDir, std::strerror(errno));
    return 1;
  }
  // What the serial run prints up to the end of pattern entry; the hit files
  // are the merge's, in the directory where it runs.
  SetUp how;
  how.listName = options.listName;
  how.hitFiles = false;
  if (options.maskCount > 0) {
    how.answers = options.answers;
    how.answersSize = options.answersLen;
    how.prompts = false;
  }
  int status = set_up_search_run(how, run);
  if (status != 0) return status;
  // Taken after pattern entry, so time spent at the prompts lies before it. The merge uses this
  // start time instead of its own.
  const int32_t timeStart = static_cast<int32_t>(std::time(nullptr));
  int nameCount = 0;
  bool ownHitFile = false;
  ListedName* names = list_names(run->list, run->listSize, nullptr, &nameCount, &ownHitFile);
  ShardRange* ranges = nullptr;
  const int slots = job_slots(options);
  // Failing to list the names gives -1 too, so both failures meet in the one message below.
  const int count = names == nullptr ? -1
                                     : plan_shards(names, nameCount, options.shards, slots,
                                                   kLongEngineShard, &ranges);
  std::free(names);
  if (count < 0) {
    front_message("no memory to plan the shards");
    return 1;
  }
  unsigned char runId[kRunIdSize];
  make_run_id(runId);
  status =
      write_run_dir(options.planDir, *run, ranges, count, timeStart, runId, options.maskCount == 0);
  std::free(ranges);
  return status;
}

// Until the result is started, a failure can only be told by a message and the exit status. From
// then on it is written into the result, where the merge finds it.
int run_shard_dir(const char* shardDir) {
  auto* t = new (std::nothrow) Task;
  auto* w = new (std::nothrow) ShardResultWriter;
  if (t == nullptr || w == nullptr) return kShardExitNoResult;
  char path[8192];
  char part[8192];
  char why[8448];
  if (!join(path, sizeof path, shardDir, "task") || !read_task(path, t, why, sizeof why)) {
    front_message("%s", why);
    return kShardExitNoResult;
  }
  // The result takes its name once it is whole, so that whoever finds it
  // there finds all of it.
  join(path, sizeof path, shardDir, "result");
  join(part, sizeof part, shardDir, "result.part");
  // Both are opened before the chdir below, as shardDir may be relative to the directory this step
  // started in.
  const int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int dirFd = open(shardDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || dirFd < 0) {
    front_message("cannot write %s: %s", part, std::strerror(errno));
    return kShardExitNoResult;
  }
  prog = t->prog;
  EngineSettings settings;
  settings.SearchAlgorithm = t->searchAlgorithm;
  settings.keepGoing = (t->flags & kTaskKeepsGoing) != 0;
  PatternSet sets[4];
  // A refusal is only noted here, because the result that has to tell of it is not started yet.
  const bool setsRead = sets_from_answers(t->answers, t->answersLen, nullptr, sets) == 0;
  ShardIdentity id;
  std::memcpy(id.run, t->runId, kRunIdSize);
  id.shard = t->number;
  id.count = t->count;
  id.sets = setsRead ? sets_in_use(sets) : 0;
  id.keepGoing = settings.keepGoing;
  AlgorithmRuns* runs = task_algorithm_runs(*t);
  compare_in_identity(&id, runs);
  start_shard_result(w, fd, -1, id);
  char* buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  bool written = false;
  int status = kShardExitNoResult;
  // The list's names may be relative to the directory where the run was planned, so the search has
  // to work from there.
  if (chdir(t->cwd) != 0) {
    std::snprintf(why, sizeof why,
                  "cannot change to the run's working directory %s on this host: %s", t->cwd,
                  std::strerror(errno));
    written = fail_shard_result(w, why);
  } else if (buffer == nullptr || (t->algorithmCount > 0 && runs == nullptr)) {
    written = fail_shard_result(w, "Needed memory allocation denied!");
  } else if (!setsRead) {
    written = fail_shard_result(w, "its pattern answers are refused");
  } else {
    ScanCounters counters;
    status = search_file_list(t->list, t->listLen, buffer, sets, settings, &counters, runs,
                              shard_result_sink(w));
    written = finish_shard_result(w, status == kListSearched ? kShardSearched : kShardStopped,
                                  counters, runs);
  }
  // Only now, as finish_shard_result above still reads them.
  delete runs;
  // A failed close can mean lost bytes, so it keeps the file from taking its final name.
  if (close(fd) != 0) written = false;
  std::free(buffer);
  std::free(t->list);
  delete t;
  delete w;
  // The rename goes through dirFd because the working directory may have changed since. On a
  // failure "result" is not put in place, and the merge reports the shard as not complete.
  if (!written || renameat(dirFd, "result.part", dirFd, "result") != 0) {
    front_message("cannot write %s: %s", path, std::strerror(errno));
    return kShardExitNoResult;
  }
  close(dirFd);
  return status;
}

// Replays the run's set-up from the recorded answers, then merges the shards' results in the order
// of "shards".
int merge_main(int argc, char** argv) {
  MergeOptions options;
  if (!read_merge_options(argc, argv, &options)) return 2;
  if (options.help) {
    print_merge_usage(stdout);
    return end_console(0);
  }
  if (options.version) {
    print_merge_version(stdout);
    return end_console(0);
  }
  const char* dir = options.runDir;
  auto* rd = new (std::nothrow) RunDir;
  if (rd == nullptr || read_run_dir(dir, rd) != 0) return 1;
  prog = rd->run.prog;
  AlgorithmRuns* runs = task_algorithm_runs(rd->run);
  // Without this check a comparing run would go on as a plain search.
  if (rd->run.algorithmCount > 0 && runs == nullptr) {
    front_message("no memory to compare the algorithms");
    return 1;
  }
  static RunOutputs outputs;
  if (!open_run_outputs(options.json, options.reportJson, &outputs)) return 1;
  outputs.report.algorithms = runs;
  // The console of the serial run up to its per-file run, with the recorded
  // answers: their prompts are the serial run's, unless the answers came
  // from the command line.
  static SearchRun run;
  run.settings.keepGoing = (rd->run.flags & kTaskKeepsGoing) != 0;
  run.reportJson = outputs.report.out != nullptr ? &outputs.report : nullptr;
  run.algorithms = runs;
  FILE* json = outputs.json;
  static PageFile page;
  if (!open_page_file(&page, options.html, &run)) {
    close_run_outputs(&outputs);
    return 1;
  }
  SetUp how;
  // The size comes from the record, and no list name is given: the list itself is not in the run's
  // record.
  how.listSize = rd->run.listSize;
  how.answers = rd->run.answers;
  how.answersSize = rd->run.answersLen;
  how.prompts = (rd->run.flags & kTaskNoPrompts) == 0;
  int status = set_up_search_run(how, &run);
  if (status == 0) {
    auto* m = new (std::nothrow) Merge;
    if (m == nullptr) return 1;
    start_merge(m, &run, json, 0, 0);
    m->progress = false;
    m->totals.timeStart = rd->run.timeStart;
    m->shardCount = rd->count;
    std::memcpy(m->runId, rd->run.runId, kRunIdSize);
    const ShardSource source{nullptr, no_more};
    for (int k = 0; k < rd->count && status == kMergeOn; ++k) {
      char path[8192];
      char why[8448];
      char label[kShardLabelSize];
      // This label stands unless the shard's task can be read. The task serves only to name the
      // shard better, so a failure to read it is not an error.
      std::snprintf(label, sizeof label, "shard %d of %d (no file)", k + 1, rd->count);
      auto* t = new (std::nothrow) Task;
      if (t != nullptr && join(path, sizeof path, rd->shardDirs[k], "task") &&
          read_task(path, t, why, sizeof why)) {
        shard_label(t->list, ShardRange{0, t->listLen, 0, 0, 0}, k, rd->count, label);
        std::free(t->list);
      }
      delete t;
      join(path, sizeof path, rd->shardDirs[k], "result");
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      // The shard step renames its result into place last, so a missing file covers both a shard
      // that never ran and one that broke off.
      if (fd < 0) {
        front_message("%s did not run or did not complete: no %s", label, path);
        status = kMergeFailed;
        break;
      }
      status = merge_shard(m, fd, k, label, source);
      close(fd);
    }
    // Reached after a failed shard as well, with that status passed on.
    status = end_merge(m, &run, status);
    if (runs != nullptr) status = compared_status(*runs, status);
    delete m;
  }
  for (int k = 0; k < rd->count; ++k) std::free(rd->shardDirs[k]);
  std::free(rd->shardDirs);
  std::free(rd->run.list);
  delete rd;
  // An output that does not close cleanly turns any other status into 1, so a lost report is not
  // taken for a success.
  if (!close_run_outputs(&outputs) && status != 1) status = 1;
  return end_console(close_page_file(&page, run, status));
}

}  // namespace quorvendalis
