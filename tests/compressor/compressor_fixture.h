// SPDX-License-Identifier: Zlib
// Shared pieces of the compressor tests: a scratch directory per test, the
// lines perror prints, and what a directory holds.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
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

  // Every name under d with what it is: a regular file's bytes, a symbolic
  // link's target, or the kind of anything else.
  static std::map<std::string, std::string> contents_of(const std::string& d) {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d)) {
      const std::string rel = e.path().string().substr(d.size() + 1);
      if (e.is_symlink())
        all[rel] = "link to " + std::filesystem::read_symlink(e.path()).string();
      else if (e.is_regular_file())
        all[rel] = read_file(e.path().string());
      else
        all[rel] = e.is_directory() ? "directory" : "special file";
    }
    return all;
  }

  // The names that are new, gone or different in after, for a message
  // that shows them without their bytes.
  static std::vector<std::string> changed_names(const std::map<std::string, std::string>& before,
                                                const std::map<std::string, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [name, what] : before) {
      auto it = after.find(name);
      if (it == after.end())
        changed.push_back(name + " (gone)");
      else if (it->second != what)
        changed.push_back(name + " (changed)");
    }
    for (const auto& [name, what] : after)
      if (before.count(name) == 0) changed.push_back(name + " (new)");
    return changed;
  }

  std::string dir_;
};

}  // namespace quorvendalis_test
