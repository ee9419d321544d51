// Fixtures shared by the decoding tests: sample texts, gzip members, a buffer
// that ends before an inaccessible page, and a run of the decode probe.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvendalis_test {

// Lines of varied words and lengths, the same for the same seed.
inline std::string sample_text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha",  "Beta", "gamma", "<delta>", "epsilon",
                                       "zeta\r", "eta",  "theta", "iota",    "kappa"};
  std::string text;
  text.reserve(size + 16);
  uint32_t x = seed * 2654435761u + 1;
  while (text.size() < size) {
    x = x * 1103515245u + 12345u;
    text += kWords[(x >> 16) % 10];
    text += ((x >> 8) % 7 == 0) ? '\n' : ' ';
    if ((x >> 4) % 97 == 0) text += static_cast<char>(x >> 24);
  }
  text.resize(size);
  return text;
}

// One line repeated, cut to exactly size bytes.
inline std::string repeated_line(size_t size) {
  static const std::string kLine = "the quick brown fox jumps over the lazy dog 0123456789\n";
  std::string text;
  text.reserve(size);
  while (text.size() + kLine.size() <= size) text += kLine;
  text.append(kLine, 0, size - text.size());
  return text;
}

// capacity writable bytes that end right before a page that may not be
// touched, so that a write past the end is a crash rather than a quiet fault.
struct GuardedBuffer {
  explicit GuardedBuffer(int32_t capacity) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = static_cast<size_t>(capacity);
    span = (size + page - 1) / page * page + page;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return;
    base = static_cast<char*>(mapped);
    if (mprotect(base + span - page, page, PROT_NONE) != 0) return;
    data = base + span - page - size;
  }
  ~GuardedBuffer() {
    if (base != nullptr) munmap(base, span);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  char* base = nullptr;
  size_t span = 0;
  char* data = nullptr;
};

// A temporary directory of fixture files, removed with its files at the end.
struct FixtureDir {
  FixtureDir() : dir(make_temp_dir()) {}
  ~FixtureDir() {
    for (const std::string& path : paths) unlink(path.c_str());
    rmdir(dir.c_str());
  }
  FixtureDir(const FixtureDir&) = delete;
  FixtureDir& operator=(const FixtureDir&) = delete;

  // Writes data to a new file of the directory and returns its path.
  std::string add(const std::string& name, const std::string& data) {
    std::string path = dir + "/" + name;
    write_file(path, data);
    paths.push_back(path);
    return path;
  }

  std::string dir;
  std::vector<std::string> paths;
};

struct ProbeResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // the decoded bytes at the end of the run
  std::string err;
};

// Runs the decode probe (path "zlib", "auto" or "vorp") on name with a
// buffer of capacity bytes.
inline ProbeResult run_probe(const std::string& path, int32_t capacity, const std::string& name) {
  std::string work = make_temp_dir();
  std::string outPath = work + "/out", errPath = work + "/err";
  std::string cap = std::to_string(capacity);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(DECODE_PROBE), const_cast<char*>(path.c_str()),
                               const_cast<char*>(cap.c_str()), const_cast<char*>(name.c_str()),
                               nullptr};
    execv(DECODE_PROBE, argv.data());
    _exit(127);
  }
  ProbeResult r;
  int wstatus = 0;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(outPath);
  r.err = read_file(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(work.c_str());
  return r;
}

}  // namespace quorvendalis_test
