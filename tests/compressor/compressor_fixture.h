// Shared pieces of the compressor tests: a scratch directory per test,
// seeded sample data and gzip files made by zlib for comparison.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvendalis_test {

// Text with many short and long repeats, so that every level and strategy
// gives different deflate output; CR LF, NUL and 0xFF bytes mixed in.
inline std::string sample_text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha",      "beta",     "gamma", "delta", "ab", "abc",
                                       "abcd",       "zz",       "\r\n",  "\n",    " ",  "  ",
                                       "0123456789", "\x00\xff", "x",     "quorum"};
  std::string out;
  uint32_t s = seed;
  while (out.size() < size) {
    s = s * 1103515245u + 12345u;
    uint32_t pick = (s >> 16) & 15u;
    if (pick == 13)
      out.append("\x00\xff", 2);
    else
      out += kWords[pick];
    if (((s >> 8) & 63u) == 0) out += static_cast<char>(s >> 24);
  }
  out.resize(size);
  return out;
}

// Bytes that do not compress at all.
inline std::string random_bytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t s = seed;
  for (char& c : out) {
    s = s * 1664525u + 1013904223u;
    c = static_cast<char>(s >> 24);
  }
  return out;
}

// The gzip file that zlib's own file interface writes for mode "wb<level>"
// plus the strategy letter: default header, 15-bit window, memory level 8.
inline std::string gzip_with(const std::string& data, int level, int strategy) {
  return quorvendalis_test::gzip_bytes(data, level, strategy);
}

// What perror prints for name after a failure with errnum.
inline std::string perror_line(const std::string& name, int errnum) {
  return name + ": " + std::strerror(errnum) + "\n";
}

// The program's own prefix: run_program passes the executable's path as
// argv[0].
inline std::string prog_line(const std::string& text) {
  return std::string(program_path()) + ": " + text + "\n";
}

class CompressorTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // A fresh directory inside the test's own, for one row of a table.
  std::string row_dir(size_t row) const {
    std::string d = dir_ + "/row" + std::to_string(row);
    if (mkdir(d.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir failed");
    return d;
  }

  RunResult run(const std::vector<std::string>& args, const std::string& in = "") const {
    return run_program(dir_, args, in);
  }

  // The names in dir, sorted.
  static std::vector<std::string> names_in(const std::string& d) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(d))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

}  // namespace quorvendalis_test
