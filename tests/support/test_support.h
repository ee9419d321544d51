// SPDX-License-Identifier: Zlib
// Helpers shared by the tests, fuzzers and benchmarks: scratch directories
// and files, golden files, seeded sample data, a buffer that ends before an
// inaccessible page, a small file system that fills up, the fixed pieces of
// the hit files, the mask over the console's timing figures, and the wildcard
// matching rule written out plainly, and the strict UTF-8 rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvendalis_test {

// A fresh directory of its own under the system's temporary directory.
std::string make_temp_dir();

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
bool file_exists(const std::string& path);

// A temporary directory of fixture files, removed with its files at the end.
struct FixtureDir {
  FixtureDir() : dir(make_temp_dir()) {}
  ~FixtureDir();
  FixtureDir(const FixtureDir&) = delete;
  FixtureDir& operator=(const FixtureDir&) = delete;

  // Writes data to a new file of the directory and returns its path.
  std::string add(const std::string& name, const std::string& data);

  std::string dir;
  std::vector<std::string> paths;
};

// The names in dir, sorted, hidden ones included.
std::vector<std::string> names_in(const std::string& dir);

// Everything written to f, from its start.
std::string stream_contents(FILE* f);

// Sends the process's standard output to a temporary file from its making
// until text() is called or the capture ends.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Ends the capture and returns what standard output received.
  std::string text();

 private:
  void restore();
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// The golden file name under tests/golden, whole.
std::string golden(const std::string& name);

// Text of words, spaces and line ends (LF and CR LF) with many short and long
// repeats, so that every level and strategy gives different deflate output;
// markup, NUL, 0xFF and other bytes mixed in. The same for the same seed.
std::string sample_text(size_t size, uint32_t seed);

// Bytes that do not compress at all, the same for the same seed.
std::string random_bytes(size_t size, uint32_t seed);

// size writable bytes that end right before a page that may not be touched,
// so that a read or write past the end is a crash rather than a quiet fault.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size);
  // A copy of bytes, its last byte the last one readable.
  explicit GuardedBuffer(const std::string& bytes);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  char* data = nullptr;

 private:
  char* base_ = nullptr;
  size_t span_ = 0;
};

// A tmpfs of a given size on a directory, for this process and the runs it
// starts: it is mounted in a mount namespace of the process's own, so nothing
// outside sees it, and unmounted when the object goes.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& dir, size_t bytes);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted = false;
  std::string why;  // why it is not mounted

 private:
  std::string dir_;
};

// The bytes every hit file starts with, and the footer of a completed run.
extern const char kHitFileHeader[];
extern const char kHitFileFooter[];

// The name of hit file n (1 to 4), and its contents in dir.
std::string hit_file_name(int n);
std::string hit_file(const std::string& dir, int n);

// The console text with the figures that depend on the clock masked, by the
// rules in tests/support/timing_mask.txt, which the front end's tests read too.
std::string mask_timing(const std::string& console);

// The wildcard mask's matching rule written out plainly, to hold the matcher
// to: whether the mask from i matches the whole line from j, ASCII letters
// alike in either case. A star or a question mark first matches nothing,
// then takes one line byte (and a star may go on taking). Every (i, j) is
// worked out once, so any mask and line will do.
class WildcardReference {
 public:
  WildcardReference(const std::string& mask, const std::string& line);
  int at(size_t i, size_t j);

 private:
  int decide(size_t i, size_t j);
  const std::string& mask_;
  const std::string& line_;
  std::vector<signed char> known_;
};

// Whether the whole mask matches the whole line by that rule: 1 or 0.
int wildcard_reference(const std::string& mask, const std::string& line);

// Whether s is strict UTF-8, as a browser reads a page of that charset
// without replacing a byte: no overlong form, surrogate or code point past
// U+10FFFF, and no sequence cut short.
bool strict_utf8(const std::string& s);

}  // namespace quorvendalis_test
