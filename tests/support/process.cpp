// SPDX-License-Identifier: Zlib
#include "process.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <stdexcept>

#include "test_support.h"

namespace quorvendalis_test {

// Runs the built executable, or a bash script that is given its path, and hands back exit status
// and output. start_captured sets up files in a temporary work directory, start forks and
// executes, and collect reads the files and removes them once the process has been waited for. A
// captured run must therefore be finished exactly once, by finish or finish_in_time. Runs with
// reduced rights take one more fork: run_in_child changes the ids or capabilities there and sends
// the result back through a pipe, so the test process keeps its own.
const char* program_path() { return QUORVENDALIS_EXE; }

std::string prog_line(const std::string& text) {
  return std::string(program_path()) + ": " + text + "\n";
}

namespace {

// Starts exe with argv (argv[0] first) in dir, with fds[0..2] as its standard
// descriptors, a negative entry leaving that one closed.
pid_t start(const char* exe, const std::vector<std::string>& args, const std::string& dir,
            const int fds[3]) {
  // The pointers borrow from args, and the array is built before the fork so that the child need
  // not allocate.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // Every descriptor the child keeps is moved above 2 first, so that putting
  // one in place never overwrites another still to be placed.
  int high[3];
  // With fds {1, 0, 2}, placing 1 directly at 0 would destroy the descriptor meant for 1. F_DUPFD
  // picks a free number from 3 up and leaves the copy without close-on-exec.
  for (int i = 0; i < 3; ++i) high[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD, 3) : -1;
  for (int i = 0; i < 3; ++i) {
    if (high[i] >= 0) {
      if (dup2(high[i], i) != i) _exit(126);
    } else {
      close(i);
    }
  }
  // Drops the high copies along with whatever else the test had open. A leaked pipe end, for one,
  // could keep a reader from ever seeing the end.
  close_range(3, ~0u, 0);
  // Ignored signals and the signal mask both survive execv, so each is reset here. Otherwise the
  // run would depend on how the tests themselves were started.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Done in the child, so the test's own directory stays as it is. A relative exe would be looked
  // up from dir. Status 126 means the set-up failed, 127 that execv did.
  if (chdir(dir.c_str()) != 0) _exit(126);
  execv(exe, argv.data());
  _exit(127);
}

std::vector<std::string> program_args(const std::vector<std::string>& args) {
  std::vector<std::string> all = {program_path()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Streams go through files rather than pipes, so a run can write any amount before anyone reads
// it. A stream that is kClosed keeps -1 here, which start turns into a closed descriptor. With
// outPath given, the output is not in the work directory and the test must read it from there.
StartedRun start_captured(const char* exe, const std::vector<std::string>& argv,
                          const std::string& dir, Stream in, const std::string& stdinData,
                          Stream out, Stream err, const std::string& outPath) {
  StartedRun run;
  run.work = make_temp_dir();
  write_file(run.work + "/in", stdinData);
  int fds[3] = {-1, -1, -1};
  if (in == Stream::kCaptured) fds[0] = open((run.work + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  const Stream kinds[2] = {out, err};
  const std::string paths[2] = {outPath.empty() ? run.work + "/out" : outPath, run.work + "/err"};
  for (int i = 0; i < 2; ++i) {
    if (kinds[i] == Stream::kCaptured) {
      fds[i + 1] = open(paths[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (kinds[i] == Stream::kNoReader) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) == 0) {
        // With the only reading end closed, the program's first write raises SIGPIPE, or fails
        // with EPIPE where that signal is ignored.
        close(p[0]);
        fds[i + 1] = p[1];
      }
    }
  }
  run.pid = start(exe, argv, dir, fds);
  for (int fd : fds)
    if (fd >= 0) close(fd);
  return run;
}

// What the run wrote; its captured streams are removed.
RunResult collect(const StartedRun& run, int status) {
  RunResult r;
  r.status = status;
  r.out = read_file(run.work + "/out");
  r.err = read_file(run.work + "/err");
  for (const char* name : {"/in", "/out", "/err"}) unlink((run.work + name).c_str());
  rmdir(run.work.c_str());
  return r;
}

// The unprivileged user that runs take when the tests run as root.
constexpr uid_t kNobody = 65534;

// Called by nftw for each entry; a result other than 0 stops the walk and becomes its result.
// lchown changes a symbolic link itself, not its target.
int give_to_nobody(const char* path, const struct stat*, int, struct FTW*) {
  return lchown(path, kNobody, kNobody);
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t wrote = write(fd, p, size);
    if (wrote <= 0) return false;
    p += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// The length goes first as 8 bytes, so read_text knows where the text ends: "ab" takes 10 bytes in
// the pipe.
bool write_text(int fd, const std::string& text) {
  uint64_t size = text.size();
  return write_all(fd, &size, sizeof size) && write_all(fd, text.data(), text.size());
}

bool read_all(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read(fd, p, size);
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool read_text(int fd, std::string* text) {
  uint64_t size = 0;
  if (!read_all(fd, &size, sizeof size)) return false;
  text->assign(size, '\0');
  return read_all(fd, text->data(), size);
}

// Gives up the capabilities caps for this process and whatever it runs.
template <size_t N>
bool drop_capabilities(const int (&caps)[N]) {
  // The bounding set must shrink too: a process that stays root would regain the capabilities from
  // it at execv.
  for (int cap : caps)
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : caps) {
    // Version 3 spreads the capabilities over two 32-bit words: number 3 is bit 8 of word 0,
    // number 35 the same bit of word 1.
    const uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// Gives up the capabilities that let root pass over file permissions,
// staying root otherwise: the owner of the test's files, able to reach them
// wherever the checkout lives.
bool drop_permission_overrides() {
  const int kOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
  return drop_capabilities(kOverrides);
}

// Runs the program from a child that first takes on the ids in become, then
// reports its run back through a pipe.
template <typename Become>
UnprivilegedRun run_in_child(const std::string& dir, const std::vector<std::string>& args,
                             const std::string& stdinData, Become become,
                             const std::function<bool()>& refused) {
  UnprivilegedRun u;
  int fds[2];
  if (pipe(fds) != 0) return u;
  pid_t pid = fork();
  if (pid < 0) return u;
  if (pid == 0) {
    close(fds[0]);
    // refused is asked only after become has succeeded, so it tests the new rights. The message is
    // sent even when nothing ran, in the order the parent reads it.
    char ran = become() && refused() ? 1 : 0;
    RunResult r;
    if (ran != 0) r = run_program(dir, args, stdinData);
    int32_t status = r.status;
    bool sent = write_all(fds[1], &ran, 1) && write_all(fds[1], &status, sizeof status) &&
                write_text(fds[1], r.out) && write_text(fds[1], r.err);
    _exit(sent ? 0 : 1);
  }
  // While the parent held this writing end, a child that died early would leave the reads below
  // waiting forever.
  close(fds[1]);
  char ran = 0;
  int32_t status = -1;
  // Read before waitpid: output larger than the pipe holds would block the child in write while
  // the parent waited for it.
  bool got = read_all(fds[0], &ran, 1) && read_all(fds[0], &status, sizeof status) &&
             read_text(fds[0], &u.r.out) && read_text(fds[0], &u.r.err);
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  u.r.status = status;
  u.ran = got && ran != 0 && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
  return u;
}

}  // namespace

StartedRun start_with(const std::string& dir, const std::vector<std::string>& args, Stream in,
                      const std::string& stdinData, Stream out, Stream err,
                      const std::string& outPath) {
  return start_captured(program_path(), program_args(args), dir, in, stdinData, out, err, outPath);
}

RunResult finish(const StartedRun& run) { return collect(run, wait_program(run.pid)); }

RunResult finish_in_time(const StartedRun& run) {
  int wstatus = 0;
  // WNOHANG gives 0 while the run goes on. The call that returns the pid also reaps the process,
  // and wait_until does not ask again after that.
  bool ended = wait_until([&] { return waitpid(run.pid, &wstatus, WNOHANG) == run.pid; });
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &wstatus, 0);
  }
  // A killed run gets -1 rather than 137, which tells it from one that some other SIGKILL ended.
  // What it wrote so far is still collected.
  return collect(run, !ended               ? -1
                      : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                           : 128 + WTERMSIG(wstatus));
}

RunResult run_with(const std::string& dir, const std::vector<std::string>& args, Stream in,
                   const std::string& stdinData, Stream out, Stream err) {
  return finish(start_with(dir, args, in, stdinData, out, err));
}

RunResult run_program(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdinData, const std::string& outPath) {
  return finish(start_with(dir, args, Stream::kCaptured, stdinData, Stream::kCaptured,
                           Stream::kCaptured, outPath));
}

UnprivilegedRun run_unprivileged(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& stdinData,
                                 const std::function<bool()>& refused) {
  UnprivilegedRun u;
  if (geteuid() != 0) {
    if (!refused()) return u;
    u.r = run_program(dir, args, stdinData);
    u.ran = true;
    return u;
  }
  u = run_in_child(dir, args, stdinData, drop_permission_overrides, refused);
  if (u.ran) return u;
  // Reached when the first attempt could not drop the capabilities or refused() found nothing
  // refused. dir stays with the unprivileged user afterwards.
  if (nftw(dir.c_str(), give_to_nobody, 16, FTW_PHYS) != 0) return u;
  auto become_nobody = [] {
    // Groups go before the user id, since changing them needs the rights that setresuid gives up.
    return setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
           setresuid(kNobody, kNobody, kNobody) == 0;
  };
  return run_in_child(dir, args, stdinData, become_nobody, refused);
}

bool run_without_chown(const std::string& dir, const std::vector<std::string>& args, RunResult* r) {
  if (geteuid() != 0) {
    *r = run_program(dir, args);
    return true;
  }
  const int kChown[] = {CAP_CHOWN};
  UnprivilegedRun u = run_in_child(
      dir, args, "", [&] { return drop_capabilities(kChown); }, [] { return true; });
  *r = u.r;
  return u.ran;
}

// Unlike start_captured, this leaves fds open in the caller, who must close them, and makes no
// work directory; wait_program ends such a run.
pid_t start_program(const std::string& dir, const std::vector<std::string>& args,
                    const int fds[3]) {
  return start(program_path(), program_args(args), dir, fds);
}

int wait_program(pid_t pid) {
  int wstatus = 0;
  // An interrupted wait is repeated; another error, such as a process already reaped, gives -1. An
  // end by SIGTERM (15) gives 143.
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

RunResult run_shell(const std::string& dir, const std::string& script,
                    const std::string& stdinData) {
  // bash -c takes the argument after the script as $0 and the next as $1, so the path arrives as
  // data and may hold blanks or quotes.
  const std::string withProgram = "Q=\"$1\"\n" + script;
  return finish(start_captured("/bin/bash", {"bash", "-c", withProgram, "bash", program_path()},
                               dir, Stream::kCaptured, stdinData, Stream::kCaptured,
                               Stream::kCaptured, ""));
}

}  // namespace quorvendalis_test
