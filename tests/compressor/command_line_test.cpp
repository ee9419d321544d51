// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "compressor_fixture.h"
#include "test_support.h"

namespace quorvendalis_test {
namespace {

using CompressorCommandLine = CompressorTest;

// Every row runs in a directory holding these files, each with its own text.
const char* const kFiles[] = {"a.txt", "b.txt", "-0", "-", "--", "-fh", "-D"};

std::string text_of(const std::string& name) {
  return sample_text(30000, static_cast<uint32_t>(std::hash<std::string>{}(name)));
}

struct OptionRow {
  std::vector<std::string> args;
  std::vector<std::string> compressed;  // the files that must get a .gz
  int level;
  int strategy;
  std::string missing;  // the first name that does not exist, if any
};

const OptionRow kOptionRows[] = {
    {{"a.txt", "b.txt"}, {"a.txt", "b.txt"}, 6, Z_DEFAULT_STRATEGY, ""},
    {{"-9", "-1", "a.txt"}, {"a.txt"}, 1, Z_DEFAULT_STRATEGY, ""},
    {{"-f", "a.txt"}, {"a.txt"}, 6, Z_FILTERED, ""},
    {{"-f", "-h", "a.txt"}, {"a.txt"}, 6, Z_HUFFMAN_ONLY, ""},
    {{"-r", "-9", "a.txt"}, {"a.txt"}, 9, Z_RLE, ""},
    {{"-1", "-f", "-9", "-r", "a.txt", "b.txt"}, {"a.txt", "b.txt"}, 9, Z_RLE, ""},
    {{"-0", "a.txt"}, {"-0", "a.txt"}, 6, Z_DEFAULT_STRATEGY, ""},
    {{"-", "a.txt"}, {"-", "a.txt"}, 6, Z_DEFAULT_STRATEGY, ""},
    {{"-3", "-fh", "a.txt"}, {"-fh", "a.txt"}, 3, Z_DEFAULT_STRATEGY, ""},
    {{"-h", "-D", "b.txt"}, {"-D", "b.txt"}, 6, Z_HUFFMAN_ONLY, ""},
    // After the first name nothing is an option, and the missing one ends it.
    {{"--", "-9", "a.txt"}, {"--"}, 6, Z_DEFAULT_STRATEGY, "-9"},
    {{"a.txt", "-d"}, {"a.txt"}, 6, Z_DEFAULT_STRATEGY, "-d"},
    {{"-10", "a.txt"}, {}, 6, Z_DEFAULT_STRATEGY, "-10"},
    {{"-d9", "a.txt"}, {}, 6, Z_DEFAULT_STRATEGY, "-d9"},
};

TEST_F(CompressorCommandLine, OptionReading) {
  for (size_t i = 0; i < std::size(kOptionRows); ++i) {
    const OptionRow& row = kOptionRows[i];
    std::string trace;
    for (const std::string& a : row.args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::string d = row_dir(i);
    for (const char* f : kFiles) write_file(d + "/" + f, text_of(f));
    RunResult r = run_program(d, row.args);
    EXPECT_EQ(r.out, "");
    if (row.missing.empty()) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, perror_line(row.missing, ENOENT));
    }
    std::vector<std::string> want(std::begin(kFiles), std::end(kFiles));
    for (const std::string& f : row.compressed) {
      want.push_back(f + ".gz");
      const std::string expect = gzip_bytes(text_of(f), row.level, row.strategy);
      // The row can only tell settings apart if they make different bytes.
      if (row.level != 6 || row.strategy != Z_DEFAULT_STRATEGY) {
        ASSERT_NE(expect, gzip_bytes(text_of(f), 6, Z_DEFAULT_STRATEGY));
      }
      EXPECT_EQ(read_file(d + "/" + f + ".gz"), expect) << f;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(d), want);
    for (const char* f : kFiles) EXPECT_EQ(read_file(d + "/" + f), text_of(f));
  }
}

struct StreamRow {
  std::vector<std::string> args;
  int level;
  int strategy;
};

// Two option words at least: a lone argument would be a search run.
const StreamRow kStreamRows[] = {
    {{}, 6, Z_DEFAULT_STRATEGY},           {{"-1", "-9"}, 9, Z_DEFAULT_STRATEGY},
    {{"-2", "-1"}, 1, Z_DEFAULT_STRATEGY}, {{"-f", "-4"}, 4, Z_FILTERED},
    {{"-1", "-h"}, 1, Z_HUFFMAN_ONLY},     {{"-r", "-9"}, 9, Z_RLE},
};

TEST_F(CompressorCommandLine, StandardStreamsRoundTrip) {
  const std::string data = sample_text(2 * 327680 + 999, 21);
  for (const StreamRow& row : kStreamRows) {
    std::string trace;
    for (const std::string& a : row.args) trace += a + " ";
    SCOPED_TRACE(trace);
    RunResult r = run(row.args, data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, gzip_bytes(data, row.level, row.strategy));
    bool ok = false;
    EXPECT_EQ(gunzip_bytes(r.out, &ok), data);
    EXPECT_TRUE(ok);

    RunResult back = run({"-d", "-1"}, r.out);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.err, "");
    EXPECT_EQ(back.out, data);
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{});
}

TEST_F(CompressorCommandLine, StandardStreamDecompressionEdges) {
  struct Row {
    std::string in;
    std::string out;
  };
  const std::string plain = random_bytes(400000, 8);
  const Row rows[] = {
      {"", ""},
      {gzip_bytes(""), ""},
      {gzip_bytes("one\n") + gzip_bytes("two\n"), "one\ntwo\n"},
      {plain, plain},  // not gzip: passed through unchanged
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    RunResult r = run({"-d", "-r"}, rows[i].in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, rows[i].out);
  }
  RunResult r = run({"-d", "-5"}, gzip_bytes("cut short").substr(0, 15));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog_line("failed gzclose"));
}

TEST_F(CompressorCommandLine, FullDeviceFailures) {
  struct Row {
    std::vector<std::string> args;
    std::string in;
    std::string err;  // "" where the text is zlib's own
  };
  const std::string bigGz = gzip_bytes(sample_text(2 * 327680, 4));
  const Row rows[] = {
      // Small results sit in a buffer until the close, so the close fails.
      {{}, "a few bytes", prog_line("failed gzclose")},
      {{"-d", "-1"}, gzip_bytes("a few bytes"), prog_line("failed fclose")},
      // A full transfer buffer is written at once and the write fails.
      {{"-d", "-1"}, bigGz, prog_line("failed fwrite")},
      {{"-1", "-1"}, random_bytes(327680, 6), ""},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    RunResult r = run_program(dir_, rows[i].args, rows[i].in, "/dev/full");
    EXPECT_EQ(r.status, 1);
    if (!rows[i].err.empty()) {
      EXPECT_EQ(r.err, rows[i].err);
    } else {
      // zlib words the failed write itself and ends with the system's reason.
      const std::string prefix = std::string(program_path()) + ": ";
      const std::string reason = std::string(std::strerror(ENOSPC)) + "\n";
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
      ASSERT_GE(r.err.size(), reason.size());
      EXPECT_EQ(r.err.substr(r.err.size() - reason.size()), reason) << r.err;
      EXPECT_EQ(r.err.find("failed gzclose"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace quorvendalis_test
