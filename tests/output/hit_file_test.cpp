// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "output.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

// A hit file on a temporary file, with the console captured.
struct Written {
  std::unique_ptr<HitFile> hits = std::make_unique<HitFile>();
  FILE* file = std::tmpfile();
  quorvendalis_test::ConsoleCapture console;

  Written() { start_hit_file(hits.get(), file); }
  ~Written() { std::fclose(file); }
};

TEST(HitFile, HeaderIsOneLineOf407Bytes) {
  Written w;
  write_hit_file_header(w.hits.get());
  EXPECT_TRUE(flush_hit_file(w.hits.get()));
  const std::string header = quorvendalis_test::stream_contents(w.file);
  ASSERT_EQ(header.size(), 407u);
  EXPECT_EQ(header, quorvendalis_test::kHitFileHeader);
}

TEST(HitFile, FooterHasNoLineEnd) {
  Written w;
  write_hit_file_footer(w.hits.get());
  EXPECT_TRUE(flush_hit_file(w.hits.get()));
  EXPECT_EQ(quorvendalis_test::stream_contents(w.file), quorvendalis_test::kHitFileFooter);
}

// The number shows its low nine digits; a line without its line feed gets
// one on the console and in the file.
TEST(HitFile, HitLineOnTheConsoleAndInTheFile) {
  Written w;
  const std::string text = "first\r\nlast";
  write_hit_line(stdout, nullptr, w.hits.get(), 1, text.data(), 6, true);
  write_hit_line(stdout, nullptr, w.hits.get(), 1234567890, text.data() + 7, 4, false);
  write_hit_line(stdout, nullptr, w.hits.get(), 7, text.data() + 5, 0, false);
  EXPECT_TRUE(flush_hit_file(w.hits.get()));
  const std::string console = w.console.text();
  EXPECT_EQ(quorvendalis_test::stream_contents(w.file), "first\r\nlast\n\n");
  EXPECT_EQ(console, "000,000,001 first\r\n234,567,890 last\n000,000,007 \n");
}

// Lines that fill the buffer many times over reach the file whole and in
// order.
TEST(HitFile, ManyLinesAcrossTheBuffer) {
  Written w;
  std::string want;
  for (int i = 0; i < 3000; ++i) {
    const std::string line =
        std::string(static_cast<size_t>(i % 961), static_cast<char>('a' + i % 26)) + "\n";
    write_hit_line(stdout, nullptr, w.hits.get(), static_cast<uint64_t>(i), line.data(),
                   static_cast<int32_t>(line.size() - 1), true);
    want += line;
  }
  EXPECT_TRUE(flush_hit_file(w.hits.get()));
  w.console.text();
  EXPECT_EQ(quorvendalis_test::stream_contents(w.file), want);
}

// What an interrupt writes: the records still waiting, straight to the
// descriptor, after what earlier flushes handed over, and nothing twice.
TEST(HitFile, InterruptWritesOutTheWaitingRecords) {
  Written w;
  write_hit_file_header(w.hits.get());
  flush_hit_file(w.hits.get());
  write_hit_line(stdout, nullptr, w.hits.get(), 1, "one\n", 3, true);
  write_hit_line(stdout, nullptr, w.hits.get(), 2, "two", 3, false);
  write_out_hit_file(w.hits.get());
  write_out_hit_file(w.hits.get());
  w.console.text();
  EXPECT_EQ(quorvendalis_test::stream_contents(w.file),
            std::string(quorvendalis_test::kHitFileHeader) + "one\ntwo\n");
}

TEST(HitFile, FailedWriteIsReported) {
  FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  auto hits = std::make_unique<HitFile>();
  start_hit_file(hits.get(), f);
  write_hit_file_header(hits.get());
  EXPECT_FALSE(flush_hit_file(hits.get()));
  // The failure stays reported.
  EXPECT_FALSE(flush_hit_file(hits.get()));
  std::fclose(f);
}

}  // namespace
}  // namespace quorvendalis
