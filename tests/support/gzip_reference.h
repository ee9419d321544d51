// SPDX-License-Identifier: Zlib
// Fixture directories, and the decoding of a file as zlib's gzip file
// interface gives it, which every decoding route must agree with.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvendalis_test {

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

// What a decode delivered: its end, its message and the decoded bytes.
struct Decoded {
  bool ok = false;
  std::string message;  // after the program's name
  std::string text;
};

// The program's decoding of the file at path as zlib's gzip file interface
// gives it: gzread in reads of 327,680 bytes, bounded by the capacity, one
// more byte read to tell a text that does not fit, and gzclose. Every
// decoding route must agree with it.
inline Decoded gzread_reference(const std::string& path, int32_t capacity) {
  Decoded d;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) {
    d.message = "can't gzopen " + path;
    return d;
  }
  std::string buffer(static_cast<size_t>(capacity), '\0');
  int32_t length = 0;
  for (;;) {
    int32_t room = capacity - length;
    int32_t want = room < 327680 ? room : 327680;
    char extra;
    int got = want == 0 ? gzread(in, &extra, 1)
                        : gzread(in, &buffer[length], static_cast<unsigned>(want));
    if (got < 0) {
      int err = 0;
      d.message = gzerror(in, &err);
      d.text = buffer.substr(0, static_cast<size_t>(length));
      gzclose(in);
      return d;
    }
    if (got == 0) break;
    if (want == 0) {
      gzclose(in);
      d.message = path + ": decoded text is larger than the decode buffer";
      d.text = buffer;
      return d;
    }
    length += got;
  }
  d.text = buffer.substr(0, static_cast<size_t>(length));
  if (gzclose(in) != Z_OK) {
    d.message = "failed gzclose";
    return d;
  }
  d.ok = true;
  return d;
}

}  // namespace quorvendalis_test
