// SPDX-License-Identifier: Zlib
// Runs of the built executable in a directory of the test's choosing: with
// standard streams captured, closed or a pipe nobody reads, standard output
// sent to a path, or under ids that file permissions bind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvendalis_test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal; -1 for a run killed in time
  std::string out;
  std::string err;
};

// How a standard stream of a run is set up: input from the given text or
// output captured, closed, or (output only) a pipe whose reading end is gone.
enum class Stream { kCaptured, kClosed, kNoReader };

// A run that goes on while the test acts; work keeps the captured streams.
struct StartedRun {
  pid_t pid = -1;
  std::string work;
};

// Starts the built executable in dir with args (not including argv[0]).
// Standard output goes to outPath instead where one is given (for instance
// /dev/full). No other descriptor of the test reaches the program, and the
// interrupt signals have their default action.
StartedRun start_with(const std::string& dir, const std::vector<std::string>& args, Stream in,
                      const std::string& stdinData, Stream out, Stream err,
                      const std::string& outPath = "");

// Waits for a started run and collects what it wrote.
RunResult finish(const StartedRun& run);

// As finish, for a run that might never end: one still going after about
// twenty seconds is killed and gets status -1.
RunResult finish_in_time(const StartedRun& run);

RunResult run_with(const std::string& dir, const std::vector<std::string>& args, Stream in,
                   const std::string& stdinData, Stream out, Stream err);

// A run with stdinData on standard input and both outputs captured, or
// standard output sent to outPath.
RunResult run_program(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdinData = "", const std::string& outPath = "");

// What a run under ids that permissions bind gave.
struct UnprivilegedRun {
  bool ran = false;  // false: no such ids, or refused() found nothing refused
  RunResult r;
};

// Permissions do not bind root. Run as root, this runs the program from a
// child that has given up the capabilities that override them; where that
// is not allowed, it hands dir to an unprivileged user and runs the program
// as that user (which needs a checkout that user can reach). Run as anyone
// else, it runs the program as run_program does. Either way refused(), asked
// under those ids, must confirm that they are refused what the case needs.
UnprivilegedRun run_unprivileged(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& stdinData,
                                 const std::function<bool()>& refused);

// As run_program, under ids that may give a file to no other owner and to
// no group they are not in. Run as root, the program runs from a child that
// has given up CAP_CHOWN; false where that is not allowed.
bool run_without_chown(const std::string& dir, const std::vector<std::string>& args, RunResult* r);

// Starts the built executable in dir with args; its standard descriptors 0,
// 1 and 2 become fds[0..2], a negative entry leaving that one closed.
// Otherwise as start_with. Returns its process id.
pid_t start_program(const std::string& dir, const std::vector<std::string>& args, const int fds[3]);

// Waits for a started run: its exit status, or 128 + the signal that ended it.
int wait_program(pid_t pid);

// Runs script with bash in dir, with stdinData on its standard input and the
// built executable's path in the shell variable Q.
RunResult run_shell(const std::string& dir, const std::string& script,
                    const std::string& stdinData = "");

// Polls until done() holds; false after about twenty seconds without.
template <typename Done>
bool wait_until(Done done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Path of the built executable.
const char* program_path();

// A message line with the program's own prefix: runs get the executable's
// path as argv[0].
std::string prog_line(const std::string& text);

}  // namespace quorvendalis_test
