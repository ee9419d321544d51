// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "front_end.h"

namespace quorvendalis {

namespace {

// One shard forked from here: its range, its result file (its own copy of
// the file's offset writes, the merge reads with pread), the pipe that wakes
// the merge after each write and ends when the shard does, and how it ended.
struct LocalShard {
  ShardRange range;
  pid_t pid = 0;
  int result = -1;
  int wakeRead = -1;
  int wakeWrite = -1;
  int cpuFirst = 0;  // its own CPUs, where every shard runs at once
  int cpuShare = 0;
  bool started = false;
  bool inProcess = false;  // searched by the merge itself, at its turn
  bool ended = false;
  int waitStatus = 0;
};

// Everything the local run keeps, passed to its routines.
struct LocalRun {
  SearchRun* run;
  LocalShard* shards;
  int count;
  int slots;
  int running;
  int nextToStart;
  int stopAfter;     // shards past this one are not started, and are stopped
  int mostUnmerged;  // started and not yet merged, at most: each holds descriptors
  int inProcessAt;   // the last shard left to the merge itself; none start past it before
  cpu_set_t cpus;
  int cpuCount;
  int cpuList[CPU_SETSIZE];
  int poolFirst;    // CPUs from here on are shared by the shards without CPUs of their own
  int poolThreads;  // the scanning threads of a shard that shares them
  Merge* merge;
  unsigned char runId[kRunIdSize];
  int merging;  // the shard being merged
  bool* ahead;  // ended before its merge, and counted as done
};

// The shards an interrupt stops, for a handler that may only read them.
std::atomic<pid_t> gShardPids[1024];
std::atomic<int> gShardPidCount{0};

// Every shard is gone before the signal ends the front end: a shard still
// dying holds the hit files' lock, which a run started next would find.
void stop_shards() {
  const int n = gShardPidCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) {
    const pid_t pid = gShardPids[i].load(std::memory_order_relaxed);
    if (pid > 0) kill(pid, SIGKILL);
  }
  for (int i = 0; i < n; ++i) {
    const pid_t pid = gShardPids[i].load(std::memory_order_relaxed);
    if (pid > 0)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
}

// A file of no name for a shard's results, in the temporary directory where
// it has room for them, else in memory; the system removes it with its last
// descriptor, also after an interrupt. A file system that knows no size, as
// a tmpfs without one, has room.
int result_file(uint64_t room) {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  struct statvfs fs;
  if (fd >= 0 && fstatvfs(fd, &fs) == 0 && fs.f_blocks != 0 &&
      static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < room) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) fd = memfd_create("Quorvendalis shard", MFD_CLOEXEC);
  return fd;
}

// What a shard's results take at least: a hit line for every line of its
// files is as long as their text, and the writer's buffer goes out whole.
uint64_t result_room(const ShardRange& range) { return text_bytes(range) + kShardResultBufferSize; }

// A shard scans beside its decoding with a second CPU and gains little past
// a fourth, unless its own threads scan too, which they do with the CPUs
// that fewer shards than CPUs leave over.
constexpr int kMostCpusOfAShard = 4;

// The shards that share the pool split twice its CPUs between the scanning
// threads of those that run at once: each shard's engine sees every CPU of
// the pool, and thirty shards each starting a thread per CPU crowd out their
// own decoding, while one thread each leaves eight shards' CPUs idle. Twice
// measured faster than once on 32 and on 8 files of real text.
void set_pool_threads(LocalRun* lr, int sharing) {
  const int atOnce = std::max(1, std::min(sharing, lr->slots));
  lr->poolThreads = std::max(1, (2 * (lr->cpuCount - lr->poolFirst) + atOnce - 1) / atOnce);
}

// Where every shard runs at once, a shard whose weight earns it two CPUs or
// more gets CPUs of its own, which its threads count as the CPUs they may
// use: it bounds the run, and the threads of many light shards would
// otherwise take its share. Where the shards are fewer than the CPUs it gets
// all that it earns, and its own threads take those that shards would not;
// otherwise at most four. All other shards share the CPUs left, and the
// kernel spreads their threads over them: a shard keeps its decoding, its
// check and its scan busy only part of the time each, and equal shards that
// share CPUs all end together, where shards held to one or two CPUs each end
// in waves, or slower still, each with three threads on two CPUs.
void give_heavy_shards_cpus(LocalRun* lr) {
  const int n = lr->count;
  lr->poolFirst = 0;
  set_pool_threads(lr, n);
  if (lr->cpuCount == 0 || n > lr->slots) return;
  uint64_t total = 0;
  for (int k = 0; k < n; ++k) total += lr->shards[k].range.weight;
  if (total == 0) return;
  const int most = n < lr->cpuCount ? lr->cpuCount : kMostCpusOfAShard;
  int given = 0;
  int light = 0;
  for (int k = 0; k < n; ++k) {
    const uint64_t earned =
        lr->shards[k].range.weight * static_cast<uint64_t>(lr->cpuCount) / total;
    const int share = earned >= 2 ? static_cast<int>(std::min<uint64_t>(earned, most)) : 0;
    lr->shards[k].cpuShare = share;
    given += share;
    if (share == 0) ++light;
  }
  // Heavy shards alone: the CPUs left over go to the heaviest per CPU.
  while (light == 0 && given < lr->cpuCount) {
    int best = -1;
    for (int k = 0; k < n; ++k) {
      const LocalShard& s = lr->shards[k];
      if (s.cpuShare >= most) continue;
      if (best < 0 || s.range.weight * static_cast<uint64_t>(lr->shards[best].cpuShare) >
                          lr->shards[best].range.weight * static_cast<uint64_t>(s.cpuShare))
        best = k;
    }
    if (best < 0) break;
    ++lr->shards[best].cpuShare;
    ++given;
  }
  given = 0;
  for (int k = 0; k < n; ++k) {
    lr->shards[k].cpuFirst = given;
    given += lr->shards[k].cpuShare;
  }
  lr->poolFirst = given;
  set_pool_threads(lr, light);
}

// In the forked shard: signals as the process found them at start (ignored
// ones stay ignored), its own CPUs, none of the other shards' descriptors,
// and no output but its result file. It never returns.
[[noreturn]] void shard_child(LocalRun* lr, int k, pid_t parent) {
  LocalShard& me = lr->shards[k];
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kShardExitOrphaned);
  let_go_of_interrupts();
  // Its own CPUs, or the share of what is left of those without; where no
  // shard has CPUs of its own, the process's own CPUs as they are.
  const int first = me.cpuShare > 0 ? me.cpuFirst : lr->poolFirst;
  const int last = me.cpuShare > 0 ? me.cpuFirst + me.cpuShare : lr->cpuCount;
  if (first > 0 || last < lr->cpuCount) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int c = first; c < last; ++c) CPU_SET(lr->cpuList[c], &cpus);
    sched_setaffinity(0, sizeof cpus, &cpus);
  }
  for (int i = 0; i < lr->count; ++i) {
    if (i == k) continue;
    LocalShard& other = lr->shards[i];
    if (other.result >= 0) close(other.result);
    if (other.wakeRead >= 0) close(other.wakeRead);
    if (other.wakeWrite >= 0) close(other.wakeWrite);
  }
  close(me.wakeRead);
  fcntl(me.wakeWrite, F_SETFL, O_NONBLOCK);
  auto* w = new (std::nothrow) ShardResultWriter;
  if (w == nullptr) _exit(kShardExitNoResult);
  const SearchRun& run = *lr->run;
  ShardIdentity id;
  std::memcpy(id.run, lr->runId, kRunIdSize);
  id.shard = k + 1;
  id.count = lr->count;
  id.sets = sets_in_use(run.sets);
  id.keepGoing = run.settings.keepGoing;
  compare_in_identity(&id, run.algorithms);
  start_shard_result(w, me.result, me.wakeWrite, id);
  // The comparison's figures of this shard alone.
  AlgorithmRuns* own = shard_algorithm_runs(run.algorithms);
  if (run.algorithms != nullptr && own == nullptr) _exit(kShardExitNoResult);
  EngineSettings settings = run.settings;
  if (me.cpuShare == 0) settings.scanThreadsAtMost = lr->poolThreads;
  ScanCounters counters;
  const int status =
      search_file_list(run.list + me.range.begin, me.range.end - me.range.begin, run.buffer,
                       run.sets, settings, &counters, own, shard_result_sink(w));
  const bool written = finish_shard_result(
      w, status == kListSearched ? kShardSearched : kShardStopped, counters, own);
  // Nothing of the front end's buffered output is this process's to write.
  // Without room for its result, the merge searches the rest of it.
  const bool noRoom = w->error == ENOSPC || w->error == EDQUOT || w->error == EFBIG;
  _exit(written ? status : noRoom ? kShardExitNoRoom : kShardExitNoResult);
}

// How a shard's start came out: under way, put off until a shard before it
// has let go of what it holds, or left to the merge to search in this process.
enum ShardStart { kStarted, kPutOff, kInProcess };

// Descriptors or processes ran short. With shards that hold them, fewer run
// at once; with none, the merge searches this one itself, as the serial run
// would, and no later one starts before it is done, so that the search has
// the descriptors of a serial run.
ShardStart short_of(LocalRun* lr, int k, bool descriptors) {
  const int held = lr->nextToStart - lr->merging;
  if (descriptors && held > 0) {
    lr->mostUnmerged = held;
    return kPutOff;
  }
  if (!descriptors && lr->running > 0) {
    lr->slots = lr->running;
    return kPutOff;
  }
  lr->shards[k].inProcess = true;
  lr->inProcessAt = k;
  return kInProcess;
}

ShardStart start_shard(LocalRun* lr, int k) {
  LocalShard& s = lr->shards[k];
  int wake[2];
  s.result = result_file(result_room(s.range));
  if (s.result >= 0 && pipe2(wake, O_CLOEXEC) != 0) {
    close(s.result);
    s.result = -1;
  }
  if (s.result < 0) return short_of(lr, k, true);
  s.wakeRead = wake[0];
  s.wakeWrite = wake[1];
  // No interrupt may reach the shard before it has let go of the front
  // end's handlers, nor the front end before it knows the shard.
  const sigset_t block = interrupt_signal_set();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) shard_child(lr, k, parent);
  if (pid > 0) {
    gShardPids[k].store(pid, std::memory_order_relaxed);
    if (gShardPidCount.load(std::memory_order_relaxed) <= k)
      gShardPidCount.store(k + 1, std::memory_order_release);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  close(s.wakeWrite);
  s.wakeWrite = -1;
  if (pid < 0) {
    close(s.result);
    close(s.wakeRead);
    s.result = s.wakeRead = -1;
    return short_of(lr, k, false);
  }
  s.pid = pid;
  s.started = true;
  ++lr->running;
  return kStarted;
}

// A shard holds two descriptors here from its start until its merge, its
// result file and its wake-up pipe; the front end keeps a few of its own.
int most_unmerged_shards() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return 1024;
  const rlim_t most = files.rlim_cur > 32 ? (files.rlim_cur - 24) / 2 : 1;
  return static_cast<int>(std::min<rlim_t>(most, 1024));
}

void start_due_shards(LocalRun* lr) {
  while (lr->running < lr->slots && lr->nextToStart < lr->count &&
         lr->nextToStart <= lr->stopAfter && lr->nextToStart - lr->merging < lr->mostUnmerged &&
         lr->inProcessAt < lr->merging) {
    if (start_shard(lr, lr->nextToStart) == kPutOff) return;
    ++lr->nextToStart;
  }
}

void stop_later_shards(LocalRun* lr, int k) {
  if (k < lr->stopAfter) lr->stopAfter = k;
  for (int i = k + 1; i < lr->count; ++i)
    if (lr->shards[i].started && !lr->shards[i].ended) kill(lr->shards[i].pid, SIGKILL);
}

void reap(LocalRun* lr, int k) {
  LocalShard& s = lr->shards[k];
  int status = 0;
  // Once reaped, its number may be another process's: an interrupt finds
  // it either still to wait for or gone from the list.
  const sigset_t block = interrupt_signal_set();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  gShardPids[k].store(0, std::memory_order_relaxed);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  s.ended = true;
  s.waitStatus = status;
  --lr->running;
  // The first shard stopped by a file ends the run there: the later ones
  // cannot add to what is printed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kShardExitStopped) stop_later_shards(lr, k);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kShardExitSearched && k > lr->merging &&
      lr->merge != nullptr) {
    lr->merge->aheadFiles += s.range.files;
    lr->merge->aheadBytes += bytes_on_disk(s.range);
    lr->ahead[k] = true;
  }
}

// Waits until a running shard has written or ended; reaps those that ended
// and starts the next ones.
void wait_for_shards(LocalRun* lr, int timeoutMs) {
  pollfd fds[1024];
  int which[1024];
  int n = 0;
  for (int i = 0; i < lr->count && n < 1024; ++i) {
    const LocalShard& s = lr->shards[i];
    if (s.started && !s.ended && s.wakeRead >= 0) {
      fds[n] = pollfd{s.wakeRead, POLLIN, 0};
      which[n++] = i;
    }
  }
  if (n == 0) return;
  if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0) return;
  for (int j = 0; j < n; ++j) {
    if (fds[j].revents == 0) continue;
    char bytes[4096];
    const ssize_t got = read(fds[j].fd, bytes, sizeof bytes);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
      // The pipe's last writer was the shard: it has ended.
      LocalShard& s = lr->shards[which[j]];
      close(s.wakeRead);
      s.wakeRead = -1;
      reap(lr, which[j]);
    }
  }
  start_due_shards(lr);
}

bool wait_local(void* context, int k, char* why, size_t whySize) {
  auto* lr = static_cast<LocalRun*>(context);
  const LocalShard& s = lr->shards[k];
  if (s.ended) {
    const int st = s.waitStatus;
    if (WIFSIGNALED(st))
      std::snprintf(why, whySize, "was ended by signal %d", WTERMSIG(st));
    else if (WIFEXITED(st) && WEXITSTATUS(st) == kShardExitNoResult)
      std::snprintf(why, whySize, "could not write its result file");
    else
      std::snprintf(why, whySize, "ended with status %d before its last result",
                    WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    return false;
  }
  wait_for_shards(lr, 200);
  return true;
}

bool out_of_room(void* context, int k) {
  const LocalShard& s = static_cast<LocalRun*>(context)->shards[k];
  return s.ended && WIFEXITED(s.waitStatus) && WEXITSTATUS(s.waitStatus) == kShardExitNoRoom;
}

void end_shards(LocalRun* lr) {
  stop_later_shards(lr, -1);
  for (int i = 0; i < lr->count; ++i) {
    LocalShard& s = lr->shards[i];
    if (s.started && !s.ended) reap(lr, i);
    if (s.result >= 0) close(s.result);
    if (s.wakeRead >= 0) close(s.wakeRead);
    s.result = s.wakeRead = -1;
  }
}

}  // namespace

int search_here(const FrontOptions& options, SearchRun* run, NameSizing* sizing, FILE* json) {
  const int32_t timeStart = static_cast<int32_t>(std::time(nullptr));
  int nameCount = 0;
  bool ownHitFile = false;
  ListedName* names =
      sizing != nullptr
          ? finish_sizing(sizing, run->hitFiles, &nameCount, &ownHitFile)
          : list_names(run->list, run->listSize, run->hitFiles, &nameCount, &ownHitFile);
  const int slots = job_slots(options);
  ShardRange* ranges = nullptr;
  const int count = names == nullptr || ownHitFile ? 1
                                                   : plan_shards(names, nameCount, options.shards,
                                                                 slots, kLongForkedShard, &ranges);
  std::free(names);
  if (count <= 1 || count > 1024) {
    std::free(ranges);
    // The serial run in this process: for a list that reads one of the
    // run's own hit files, which holds what the run has written so far, and
    // for work of one shard.
    run->json = json;
    return run_search(run);
  }
  uint64_t bytes = 0;
  uint64_t files = 0;
  for (int k = 0; k < count; ++k) {
    bytes += bytes_on_disk(ranges[k]);
    files += ranges[k].files;
  }
  auto* shards = new (std::nothrow) LocalShard[count];
  auto* ahead = new (std::nothrow) bool[count]();
  auto* lr = new (std::nothrow) LocalRun;
  auto* m = new (std::nothrow) Merge;
  if (shards == nullptr || ahead == nullptr || lr == nullptr || m == nullptr) {
    front_message("no memory for %d shards", count);
    return 1;
  }
  for (int k = 0; k < count; ++k) shards[k].range = ranges[k];
  lr->run = run;
  lr->shards = shards;
  lr->count = count;
  const int atOnce = shards_at_once(options);
  lr->slots = atOnce < count ? atOnce : count;
  lr->running = 0;
  lr->nextToStart = 0;
  lr->stopAfter = count;
  lr->mostUnmerged = most_unmerged_shards();
  lr->inProcessAt = -1;
  lr->merge = nullptr;
  make_run_id(lr->runId);
  lr->merging = 0;
  lr->ahead = ahead;
  lr->cpuCount = 0;
  if (sched_getaffinity(0, sizeof lr->cpus, &lr->cpus) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &lr->cpus)) lr->cpuList[lr->cpuCount++] = c;
  give_heavy_shards_cpus(lr);
  stop_on_interrupt(stop_shards);
  // The shards' stdio buffers are copies of this process's: they exit
  // without writing them, so nothing need be written out first.
  start_due_shards(lr);
  int status = kMergeOn;
  start_merge(m, run, json, files, bytes);
  lr->merge = m;
  m->totals.timeStart = timeStart;
  m->shardCount = count;
  std::memcpy(m->runId, lr->runId, kRunIdSize);
  const ShardSource source{lr, wait_local, out_of_room};
  for (int k = 0; k < count && status == kMergeOn; ++k) {
    char label[kShardLabelSize];
    shard_label(run->list, ranges[k], k, count, label);
    // Shards wait for the merge where the descriptors are few.
    lr->merging = k;
    start_due_shards(lr);
    if (ahead[k]) {
      m->aheadFiles -= ranges[k].files;
      m->aheadBytes -= bytes_on_disk(ranges[k]);
      ahead[k] = false;
    }
    if (shards[k].inProcess) {
      status = search_shard_here(m, run, ranges[k], 0);
      continue;
    }
    status = merge_shard(m, shards[k].result, k, label, source);
    if (status == kMergeSearchHere) status = search_shard_here(m, run, ranges[k], m->replayed);
    if (status == kMergeOn) {
      // Its results are replayed: the file's space goes back at once.
      if (!shards[k].ended) {
        while (!shards[k].ended) wait_for_shards(lr, 200);
      }
      close(shards[k].result);
      shards[k].result = -1;
    }
  }
  end_shards(lr);
  stop_on_interrupt(nullptr);
  std::free(ranges);
  status = end_merge(m, run, status);
  delete m;
  delete lr;
  delete[] ahead;
  delete[] shards;
  return status;
}

}  // namespace quorvendalis
