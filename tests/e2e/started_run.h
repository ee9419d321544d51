// SPDX-License-Identifier: Zlib
// Runs of the executable whose standard streams the test sets up itself,
// and waiting for a run that goes on while the test acts.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace quorvendalis_e2e {

inline const std::string kHeader = quorvendalis_test::kHitFileHeader;
inline const std::string kFooter = quorvendalis_test::kHitFileFooter;

using quorvendalis_test::hit_file;
using quorvendalis_test::hit_file_name;
using quorvendalis_test::prog_line;

enum class Stream { kCaptured, kClosed, kNoReader };

// A run started with its standard input from a file and its console and
// messages captured in files, or closed, or sent to a pipe without reader.
struct StartedRun {
  pid_t pid = -1;
  std::string work;  // where the captured streams are kept
};

inline StartedRun start_with(const std::string& dir, const std::vector<std::string>& args,
                             Stream in, const std::string& stdinData, Stream out, Stream err) {
  StartedRun run;
  run.work = quorvendalis_test::make_temp_dir();
  quorvendalis_test::write_file(run.work + "/in", stdinData);
  int fds[3] = {-1, -1, -1};
  if (in == Stream::kCaptured) fds[0] = open((run.work + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  const Stream kinds[2] = {out, err};
  const char* names[2] = {"/out", "/err"};
  for (int i = 0; i < 2; ++i) {
    if (kinds[i] == Stream::kCaptured) {
      fds[i + 1] =
          open((run.work + names[i]).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } else if (kinds[i] == Stream::kNoReader) {
      int p[2];
      if (pipe2(p, O_CLOEXEC) == 0) {
        close(p[0]);
        fds[i + 1] = p[1];
      }
    }
  }
  run.pid = quorvendalis_test::start_program(dir, args, fds);
  for (int fd : fds)
    if (fd >= 0) close(fd);
  return run;
}

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline Outcome finish(const StartedRun& run) {
  Outcome o;
  o.status = quorvendalis_test::wait_program(run.pid);
  o.out = quorvendalis_test::read_file(run.work + "/out");
  o.err = quorvendalis_test::read_file(run.work + "/err");
  return o;
}

// Polls until done() holds; false after about twenty seconds without.
template <typename Done>
bool wait_until(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// As finish, for a run that might never end: one still going after about
// twenty seconds is killed and gets status -1.
inline Outcome finish_in_time(const StartedRun& run) {
  int wstatus = 0;
  bool ended = wait_until([&] { return waitpid(run.pid, &wstatus, WNOHANG) == run.pid; });
  if (!ended) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, &wstatus, 0);
  }
  Outcome o;
  o.status = !ended ? -1 : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  o.out = quorvendalis_test::read_file(run.work + "/out");
  o.err = quorvendalis_test::read_file(run.work + "/err");
  return o;
}

inline Outcome run_with(const std::string& dir, const std::vector<std::string>& args, Stream in,
                        const std::string& stdinData, Stream out, Stream err) {
  return finish(start_with(dir, args, in, stdinData, out, err));
}

}  // namespace quorvendalis_e2e
