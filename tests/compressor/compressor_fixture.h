// SPDX-License-Identifier: Zlib
// Shared pieces of the compressor tests: a scratch directory per test and
// the lines perror prints.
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

#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace quorvendalis_test {

// What perror prints for name after a failure with errnum.
inline std::string perror_line(const std::string& name, int errnum) {
  return name + ": " + std::strerror(errnum) + "\n";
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
