// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "front_end.h"

extern char** environ;

namespace quorvendalis {

namespace {

constexpr int kMaxWords = 96;

// What the run on hosts keeps: GNU parallel's path and process group, the
// run directory here and the working directory of the shards on every host,
// and the words of the clean-up that removes both.
struct HostRun {
  char parallel[4096];
  char remote[8192];  // the front end on the hosts, quoted for their shell
  char rundir[4096];
  char workdir[256];
  char command[8448];
  char log[4200];
  const char* cleanup[kMaxWords];
  char** envp;  // what GNU parallel and the clean-up start with
  pid_t pid;
};

// For the interrupt handler, which may only read it.
std::atomic<HostRun*> gHostRun{nullptr};

// Words of a command quoted for a shell: any byte but NUL stands for itself
// between single quotes.
bool shell_quote(const char* word, char* out, size_t room) {
  size_t at = 0;
  const auto put = [&](char c) {
    if (at + 1 >= room) return false;
    out[at++] = c;
    return true;
  };
  if (!put('\'')) return false;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p == '\'') {
      if (!put('\'') || !put('\\') || !put('\'') || !put('\'')) return false;
    } else if (!put(*p)) {
      return false;
    }
  }
  if (!put('\'')) return false;
  out[at] = '\0';
  return true;
}

bool on_path(const char* name, char* found, size_t room) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = "/usr/local/bin:/usr/bin:/bin";
  while (*path != '\0') {
    const char* end = std::strchr(path, ':');
    const size_t n = end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path);
    if (std::snprintf(found, room, "%.*s/%s", static_cast<int>(n), n == 0 ? "." : path, name) <
            static_cast<int>(room) &&
        access(found, X_OK) == 0)
      return true;
    path += n;
    if (*path == ':') ++path;
  }
  return false;
}

// The front end that runs the shards on the hosts: the one beside --exe
// when there is one, else this one, at the same path as here.
bool remote_front_end(const char* exe, char* out, size_t room) {
  char path[4096];
  const char* slash = exe != nullptr ? std::strrchr(exe, '/') : nullptr;
  if (exe != nullptr &&
      std::snprintf(path, sizeof path, "%.*s/%s",
                    slash != nullptr ? static_cast<int>(slash - exe) : 1,
                    slash != nullptr ? exe : ".", kFrontEnd) < static_cast<int>(sizeof path) &&
      access(path, X_OK) == 0) {
    char absolute[4096];
    if (realpath(path, absolute) == nullptr) return false;
    return shell_quote(absolute, out, room);
  }
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return shell_quote(path, out, room);
}

int add_words(const char** words, int at, const FrontOptions& o) {
  for (int i = 0; i < o.hostWordCount && at < kMaxWords - 16; ++i) words[at++] = o.hostWords[i];
  return at;
}

// This process's environment for GNU parallel, made before anything is
// started: the jobs are one command each, and the plain shell starts them
// fastest. A block the caller frees (its strings are the environment's);
// null without memory.
char** parallel_environment() {
  static char shell[] = "PARALLEL_SHELL=/bin/sh";
  size_t n = 0;
  while (environ != nullptr && environ[n] != nullptr) ++n;
  auto* envp = new (std::nothrow) char*[n + 2];
  if (envp == nullptr) return nullptr;
  size_t at = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::strncmp(environ[i], shell, 15) != 0) envp[at++] = environ[i];
  envp[at++] = shell;
  envp[at] = nullptr;
  return envp;
}

// Runs words with out as standard output (or the log), err as standard error,
// in a session of its own so that an interrupt stops all of it; returns its
// pid. Between the fork and the exec only async-signal-safe calls: writer
// threads may hold locks, and the interrupt handler starts the clean-up
// here, through _Fork, which runs no fork handlers.
pid_t start(const char* const* words, int out, int err, const char* cwd, char* const* envp,
            bool inHandler) {
  const pid_t pid = inHandler ? _Fork() : fork();
  if (pid != 0) return pid;
  setsid();
  let_go_of_interrupts();
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGPIPE, &fallback, nullptr);
  const int null = open("/dev/null", O_RDONLY);
  if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
  if (cwd != nullptr && chdir(cwd) != 0) _exit(127);
  execve(words[0], const_cast<char* const*>(words), envp);
  _exit(127);
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

// The run directory here and the shards' copies on the hosts go, also
// after an interrupt: the handler starts this, which outlives it.
void clean_up(const HostRun& h) {
  const int null = open("/dev/null", O_WRONLY);
  const pid_t pid = start(h.cleanup, null, null, nullptr, h.envp, false);
  if (null >= 0) close(null);
  if (pid > 0) wait_for(pid);
}

void stop_hosts() {
  HostRun* h = gHostRun.load(std::memory_order_acquire);
  if (h == nullptr) return;
  if (h->pid > 0) kill(-h->pid, SIGTERM);
  const int null = open("/dev/null", O_WRONLY);
  start(h->cleanup, null, null, nullptr, h->envp, true);
}

// The last lines of GNU parallel's messages, for a failure's reason.
void log_tail(const char* log, char* out, size_t room) {
  out[0] = '\0';
  FILE* f = std::fopen(log, "rb");
  if (f == nullptr) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  const long from = size > static_cast<long>(room) - 2 ? size - static_cast<long>(room) + 2 : 0;
  std::fseek(f, from, SEEK_SET);
  const size_t got = std::fread(out + 1, 1, room - 2, f);
  std::fclose(f);
  size_t n = got;
  while (n > 0 && (out[n] == '\n' || out[n] == ' ')) --n;
  if (n == 0) return;
  out[0] = '\n';
  out[n + 1] = '\0';
}

// A host that said nothing on standard output, where the command always
// prints a line once it runs, but something on standard error: ssh itself
// failed there, and its message, tagged with the host, is the reason.
bool unreachable_host(FILE* err, const char* answered, char host[4096], char reason[512]) {
  std::rewind(err);
  char line[4096];
  while (std::fgets(line, sizeof line, err) != nullptr) {
    char* tab = std::strchr(line, '\t');
    if (tab == nullptr || tab == line) continue;
    *tab = '\0';
    char* text = tab + 1;
    text[std::strcspn(text, "\r\n")] = '\0';
    if (text[0] == '\0') continue;
    const size_t n = std::strlen(line);
    bool spoke = false;
    for (const char* a = answered; *a != '\0'; a = std::strchr(a, '\n') + 1)
      if (std::strncmp(a, line, n) == 0 && a[n] == '\n') spoke = true;
    if (spoke) continue;
    std::snprintf(host, 4096, "%s", line);
    std::snprintf(reason, 512, "%s", text);
    return true;
  }
  return false;
}

bool results_complete(void*, int, char* why, size_t whySize) {
  std::snprintf(why, whySize, "did not complete: its result file ends early");
  return false;
}

}  // namespace

int check_hosts(const FrontOptions& o, const char* exe) {
  auto* h = new (std::nothrow) HostRun;
  if (h == nullptr) return 1;
  if (!on_path("parallel", h->parallel, sizeof h->parallel)) {
    front_message(
        "GNU parallel is not installed; it runs the shards on other hosts (Debian: apt-get install "
        "parallel)");
    delete h;
    return 1;
  }
  if (!remote_front_end(exe, h->remote, sizeof h->remote)) {
    front_message("cannot tell where %s is", kFrontEnd);
    delete h;
    return 1;
  }
  // Every host must run the same version: its version line, tagged with
  // the host, must be this one's. A host where it does not start says so
  // in a line of its own.
  char want[256];
  FILE* mine = fmemopen(want, sizeof want, "w");
  print_front_version(mine);
  std::fclose(mine);
  std::snprintf(h->command, sizeof h->command, "%s --version || echo no %s here", h->remote,
                kFrontEnd);
  const char* words[kMaxWords];
  int n = 0;
  words[n++] = h->parallel;
  words[n++] = "--will-cite";
  words[n++] = "--nonall";
  words[n++] = "--tag";
  n = add_words(words, n, o);
  words[n++] = h->command;
  words[n] = nullptr;
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  int status = -1;
  if (out != nullptr && err != nullptr) {
    char** envp = parallel_environment();
    const pid_t pid =
        envp != nullptr ? start(words, fileno(out), fileno(err), nullptr, envp, false) : -1;
    if (pid > 0) status = wait_for(pid);
    delete[] envp;
  }
  char bad[1024] = "";
  char answered[8192] = "";  // the hosts with a line on standard output, one a line
  int lines = 0;
  if (out != nullptr) {
    std::rewind(out);
    char line[4096];
    while (std::fgets(line, sizeof line, out) != nullptr) {
      char* tab = std::strchr(line, '\t');
      ++lines;
      if (tab != nullptr) {
        const size_t used = std::strlen(answered);
        std::snprintf(answered + used, sizeof answered - used, "%.*s\n",
                      static_cast<int>(tab - line), line);
      }
      if (tab == nullptr || std::strcmp(tab + 1, want) != 0) {
        if (tab != nullptr) *tab = '\0';
        line[std::strcspn(line, "\n")] = '\0';
        const size_t used = std::strlen(bad);
        if (used + std::strlen(line) + 3 < sizeof bad) {
          if (used > 0) std::strcat(bad, ", ");
          std::strcat(bad, line);
        }
      }
    }
  }
  int result = 0;
  char host[4096];
  char reason[512];
  if (status != 0 && err != nullptr && unreachable_host(err, answered, host, reason)) {
    front_message("%s: %s cannot be reached", reason, host);
    result = 1;
  } else if (lines == 0 || bad[0] != '\0' || status != 0) {
    char said[512] = "";
    if (err != nullptr) {
      std::rewind(err);
      const size_t got = std::fread(said, 1, sizeof said - 1, err);
      said[got] = '\0';
      said[std::strcspn(said, "\n")] = '\0';
    }
    front_message("%s does not run the same %s as this host (%s): %s", bad[0] ? bad : "a host",
                  kFrontEnd, want[0] ? std::strtok(want, "\n") : "", said);
    result = 1;
  }
  if (out != nullptr) std::fclose(out);
  if (err != nullptr) std::fclose(err);
  delete h;
  return result;
}

int search_on_hosts(const FrontOptions& o, const char* exe, SearchRun* run, FILE* json) {
  const int32_t timeStart = static_cast<int32_t>(std::time(nullptr));
  auto* h = new (std::nothrow) HostRun;
  auto* m = new (std::nothrow) Merge;
  if (h == nullptr || m == nullptr || !on_path("parallel", h->parallel, sizeof h->parallel) ||
      !remote_front_end(exe, h->remote, sizeof h->remote)) {
    front_message("cannot start GNU parallel");
    return 1;
  }
  int nameCount = 0;
  bool ownHitFile = false;
  ListedName* names = list_names(run->list, run->listSize, run->hitFiles, &nameCount, &ownHitFile);
  int hosts = 0;
  for (int i = 0; i < o.hostWordCount; i += 2) ++hosts;
  const int slots = job_slots(o) * (hosts > 0 ? hosts : 1);
  ShardRange* ranges = nullptr;
  const int count = names == nullptr
                        ? -1
                        : plan_shards(names, nameCount, o.shards, slots, kLongEngineShard, &ranges);
  std::free(names);
  const char* tmp = std::getenv("TMPDIR");
  std::snprintf(h->rundir, sizeof h->rundir, "%s/Quorvendalis-parallel.XXXXXX",
                tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp");
  if (count < 0 || mkdtemp(h->rundir) == nullptr) {
    front_message("cannot make a run directory: %s", std::strerror(errno));
    return 1;
  }
  const char* base = std::strrchr(h->rundir, '/') + 1;
  std::snprintf(h->workdir, sizeof h->workdir, "%s", base);
  std::snprintf(h->command, sizeof h->command, "%s --shard {}", h->remote);
  std::snprintf(h->log, sizeof h->log, "%s/parallel.log", h->rundir);
  int n = 0;
  h->cleanup[n++] = "/bin/sh";
  h->cleanup[n++] = "-c";
  h->cleanup[n++] = "dir=$1; shift; \"$@\"; rm -rf -- \"$dir\"";
  h->cleanup[n++] = "sh";
  h->cleanup[n++] = h->rundir;
  h->cleanup[n++] = h->parallel;
  h->cleanup[n++] = "--will-cite";
  h->cleanup[n++] = "--nonall";
  n = add_words(h->cleanup, n, o);
  h->cleanup[n++] = "rm";
  h->cleanup[n++] = "-rf";
  h->cleanup[n++] = "--";
  h->cleanup[n++] = h->workdir;
  h->cleanup[n] = nullptr;
  h->pid = 0;
  h->envp = parallel_environment();
  if (h->envp == nullptr) {
    front_message("cannot start GNU parallel");
    return 1;
  }
  gHostRun.store(h, std::memory_order_release);
  stop_on_interrupt(stop_hosts);
  unsigned char runId[kRunIdSize];
  make_run_id(runId);
  int status = write_run_dir(h->rundir, *run, ranges, count, timeStart, runId, o.maskCount == 0);
  uint64_t bytes = 0;
  uint64_t files = 0;
  for (int k = 0; k < count; ++k) {
    bytes += bytes_on_disk(ranges[k]);
    files += ranges[k].files;
  }
  if (status == 0 && count > 0) {
    // Each shard's directory goes to the working directory on a host and
    // comes back whole, its result in it: one copy each way.
    char jobs[16];
    std::snprintf(jobs, sizeof jobs, "%d", job_slots(o));
    const char* words[kMaxWords];
    int w = 0;
    words[w++] = h->parallel;
    words[w++] = "--will-cite";
    words[w++] = "-j";
    words[w++] = jobs;
    w = add_words(words, w, o);
    for (const char* word : {"--workdir", static_cast<const char*>(h->workdir), "--transferfile",
                             "{}", "--return", "{}", "--cleanup", "-a", "shards"})
      words[w++] = word;
    words[w++] = h->command;
    words[w] = nullptr;
    const int log = open(h->log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The handler must know the process before it can stop it.
    const sigset_t block = interrupt_signal_set();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &block, &old);
    h->pid = log >= 0 ? start(words, log, log, h->rundir, h->envp, false) : -1;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (log >= 0) close(log);
    if (h->pid < 0) status = kMergeFailed;
  }
  start_merge(m, run, json, files, bytes);
  m->totals.timeStart = timeStart;
  m->shardCount = count;
  std::memcpy(m->runId, runId, kRunIdSize);
  bool engineEnded = false;
  int engineStatus = 0;
  const ShardSource source{nullptr, results_complete};
  for (int k = 0; k < count && status == kMergeOn; ++k) {
    char label[kShardLabelSize];
    shard_label(run->list, ranges[k], k, count, label);
    char path[4200];
    std::snprintf(path, sizeof path, "%s/shard.%04d/result", h->rundir, k + 1);
    // A shard is back once its result is there: it comes back whole.
    int fd = -1;
    while ((fd = open(path, O_RDONLY | O_CLOEXEC)) < 0) {
      if (engineEnded) break;
      int st = 0;
      if (waitpid(h->pid, &st, WNOHANG) == h->pid) {
        engineEnded = true;
        engineStatus = st;
        continue;
      }
      draw_progress(m, false);
      usleep(2000);
    }
    if (fd < 0) {
      char said[600];
      log_tail(h->log, said, sizeof said);
      front_message(
          "%s did not complete: its host or process went away (GNU parallel ended with status "
          "%d)%s",
          label, WIFEXITED(engineStatus) ? WEXITSTATUS(engineStatus) : -1, said);
      status = kMergeFailed;
      break;
    }
    status = merge_shard(m, fd, k, label, source);
    close(fd);
  }
  if (h->pid > 0 && !engineEnded) {
    if (status != kMergeOn) kill(-h->pid, SIGTERM);
    wait_for(h->pid);
  }
  stop_on_interrupt(nullptr);
  gHostRun.store(nullptr, std::memory_order_release);
  clean_up(*h);
  std::free(ranges);
  delete[] h->envp;
  delete h;
  status = end_merge(m, run, status);
  delete m;
  return status;
}

}  // namespace quorvendalis
