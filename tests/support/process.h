// SPDX-License-Identifier: Zlib
// Runs of the built executable in a directory of the test's choosing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvendalis_test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the built executable in dir with args (not including argv[0]) and
// stdinData on its standard input.
RunResult run_program(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdinData = "");

// As run_program, with the program's standard output sent to outPath
// (for instance /dev/full) instead of being captured.
RunResult run_program_to(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& stdinData, const std::string& outPath);

// Starts the built executable in dir with args; its standard descriptors 0,
// 1 and 2 become fds[0..2], a negative entry leaving that one closed. No other
// descriptor of the test reaches it, and the interrupt signals have their
// default action. Returns its process id.
pid_t start_program(const std::string& dir, const std::vector<std::string>& args, const int fds[3]);

// Waits for a started run: its exit status, or 128 + the signal that ended it.
int wait_program(pid_t pid);

// Runs script with bash in dir, with stdinData on its standard input and the
// built executable's path in the shell variable Q.
RunResult run_shell(const std::string& dir, const std::string& script,
                    const std::string& stdinData = "");

// Path of the built executable.
const char* program_path();

// A message line with the program's own prefix: runs get the executable's
// path as argv[0].
std::string prog_line(const std::string& text);

}  // namespace quorvendalis_test
