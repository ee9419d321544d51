// SPDX-License-Identifier: Zlib
#include "gzip_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "gzip_files.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::FixtureDir;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::gzread_reference;
using quorvendalis_test::sample_text;

// A file that is cut short still reads with ok true and shows up only as complete false; a fault
// in the data leaves both false.
struct Read {
  bool ok = false;        // no fault on the way
  bool complete = false;  // what gzip_reader_finish said
  std::string text;
  std::string message;
  uint64_t bytesRead = 0;
};

// Reads the whole file at path in reads of at most step bytes.
Read read_all(const std::string& path, int32_t step) {
  Read out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  // One reader serves every call, so gzip_reader_start must clear what the last file left in it,
  // bytesRead included. The message is copied out for the same reason.
  static GzipReader r;
  gzip_reader_start(&r, f, path.c_str());
  std::string piece(static_cast<size_t>(step), '\0');
  out.ok = true;
  for (;;) {
    int32_t got = gzip_reader_read(&r, piece.data(), step);
    if (got < 0) {
      out.ok = false;
      out.message = r.message;
      break;
    }
    out.text.append(piece, 0, static_cast<size_t>(got));
    // A short read marks the end of the text. With 13 bytes and a step of 7 the reads give 7 and
    // 6; with a step of 1, thirteen full reads need a fourteenth that returns 0.
    if (got < step) break;
  }
  // Asked even after a fault, where the answer has to be false.
  out.complete = gzip_reader_finish(&r);
  out.bytesRead = r.bytesRead;
  std::fclose(f);
  return out;
}

TEST(GzipReader, TakesMembersAsGzreadDoesAndTellsAWholeFile) {
  const std::string a = "first member\n";
  const std::string b = sample_text(200000, 3);
  const std::string ga = gzip_bytes(a);
  const std::string gb = gzip_bytes(b, 1);
  struct Row {
    const char* what;
    std::string file;
    bool complete;
  };
  // Past a finished member, a lone 0x1f is ignored as garbage, but 0x1f 0x8b together start
  // another member, so the file then counts as cut short.
  const Row rows[] = {
      {"one member", ga, true},
      {"two members", ga + gb, true},
      {"an empty member", gzip_bytes(""), true},
      {"no bytes at all", "", true},
      {"plain text", "plain\ntext\n", true},
      {"one byte 0x1f", "\x1f", true},
      {"trailing garbage is ignored", ga + "garbage", true},
      {"a lone signature byte after a member", ga + "\x1f", true},
      {"trailing zeros", ga + std::string(16, '\0'), true},
      {"cut inside the trailer", ga.substr(0, ga.size() - 3), false},
      {"cut inside the data", gb.substr(0, gb.size() / 2), false},
      {"second member cut short", ga + gb.substr(0, gb.size() - 1), false},
      {"a signature with nothing after it", ga + "\x1f\x8b", false},
  };
  FixtureDir dir;
  for (const Row& row : rows) {
    std::string path = dir.add("f.gz", row.file);
    quorvendalis_test::Decoded ref = gzread_reference(path, 1 << 24);
    // One reference decode is held against all the step sizes: neither the text nor the verdict
    // may depend on how the reads are split.
    for (int32_t step : {1, 7, 4096, 65536, 327680}) {
      SCOPED_TRACE(std::string(row.what) + ", reads of " + std::to_string(step));
      Read got = read_all(path, step);
      EXPECT_TRUE(got.ok) << got.message;
      EXPECT_EQ(got.complete, row.complete);
      EXPECT_EQ(got.complete, ref.ok);
      EXPECT_TRUE(got.text == ref.text);
    }
  }
}

TEST(GzipReader, FaultsCarryZlibsTextAfterThePath) {
  std::string gz = gzip_bytes(sample_text(50000, 4));
  // Deflate data starts at byte 10, after the fixed gzip header. 0x06 sets the two type bits of
  // the first block to 3, the reserved type, and leaves the final-block bit below them alone.
  gz[10] = static_cast<char>(gz[10] | 0x06);
  FixtureDir dir;
  std::string path = dir.add("bad.gz", gz);
  Read got = read_all(path, 327680);
  EXPECT_FALSE(got.ok);
  EXPECT_FALSE(got.complete);
  EXPECT_EQ(got.message, gzread_reference(path, 1 << 20).message);
  EXPECT_EQ(got.message, path + ": invalid block type");
}

TEST(GzipReader, CountsEveryByteItTakes) {
  FixtureDir dir;
  const std::string plain = sample_text(300000, 5);
  const std::string gz = gzip_bytes(plain);
  // The count is of bytes taken from the file, so for gz it is the compressed size and not the
  // length of the text.
  for (const std::string* data : {&plain, &gz}) {
    std::string path = dir.add("f", *data);
    EXPECT_EQ(read_all(path, 65536).bytesRead, data->size());
  }
}

}  // namespace
}  // namespace quorvendalis
