// SPDX-License-Identifier: Zlib
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "test_support.h"

namespace quorvendalis_test {

const char* program_path() { return QUORVENDALIS_EXE; }

std::string prog_line(const std::string& text) {
  return std::string(program_path()) + ": " + text + "\n";
}

namespace {

// Runs exe with argv (argv[0] first) in dir.
RunResult run(const char* exe, const std::string& dir, const std::vector<std::string>& args,
              const std::string& stdinData, const std::string* outPath) {
  std::string work = make_temp_dir();
  std::string inPath = work + "/stdin", capOut = work + "/stdout", capErr = work + "/stderr";
  write_file(inPath, stdinData);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath != nullptr ? outPath->c_str() : capOut.c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(capErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(capOut);
  r.err = read_file(capErr);
  unlink(inPath.c_str());
  unlink(capOut.c_str());
  unlink(capErr.c_str());
  rmdir(work.c_str());
  return r;
}

std::vector<std::string> program_args(const std::vector<std::string>& args) {
  std::vector<std::string> all = {program_path()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

}  // namespace

RunResult run_program(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdinData) {
  return run(program_path(), dir, program_args(args), stdinData, nullptr);
}

RunResult run_program_to(const std::string& dir, const std::vector<std::string>& args,
                         const std::string& stdinData, const std::string& outPath) {
  return run(program_path(), dir, program_args(args), stdinData, &outPath);
}

RunResult run_shell(const std::string& dir, const std::string& script,
                    const std::string& stdinData) {
  const std::string withProgram = "Q=\"$1\"\n" + script;
  return run("/bin/bash", dir, {"bash", "-c", withProgram, "bash", program_path()}, stdinData,
             nullptr);
}

pid_t start_program(const std::string& dir, const std::vector<std::string>& args,
                    const int fds[3]) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_path()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // Every descriptor the child keeps is moved above 2 first, so that putting
  // one in place never overwrites another still to be placed.
  int high[3];
  for (int i = 0; i < 3; ++i) high[i] = fds[i] >= 0 ? fcntl(fds[i], F_DUPFD, 3) : -1;
  for (int i = 0; i < 3; ++i) {
    if (high[i] >= 0) {
      if (dup2(high[i], i) != i) _exit(126);
    } else {
      close(i);
    }
  }
  close_range(3, ~0u, 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(dir.c_str()) != 0) _exit(126);
  execv(program_path(), argv.data());
  _exit(127);
}

int wait_program(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace quorvendalis_test
