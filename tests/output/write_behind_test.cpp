// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

// Hit lines of every length up to the longest, some without their line feed,
// enough to go round the writer's ring several times.
struct Lines {
  std::string text;
  struct Hit {
    size_t at;
    int32_t len;
    bool lineFeed;
  };
  std::vector<Hit> hits;
};

Lines many_lines(size_t bytes) {
  Lines l;
  uint32_t x = 12345;
  while (l.text.size() < bytes) {
    x = x * 1103515245u + 12345u;
    const int32_t len = static_cast<int32_t>((x >> 8) % 962);
    const bool lineFeed = (x >> 20) % 7 != 0;
    l.hits.push_back({l.text.size(), len, lineFeed});
    for (int32_t i = 0; i < len; ++i)
      l.text += static_cast<char>('a' + (x + static_cast<uint32_t>(i)) % 26);
    l.text += lineFeed ? '\n' : '|';
  }
  return l;
}

// A hit file on a temporary file.
struct Target {
  std::unique_ptr<HitFile> hits = std::make_unique<HitFile>();
  std::unique_ptr<WriteBehind> behind = std::make_unique<WriteBehind>();
  FILE* file = std::tmpfile();
  Target() { start_hit_file(hits.get(), file); }
  ~Target() { std::fclose(file); }
};

// The records a hit file takes for l's hits, with a flush after every so
// many, as the end of each set flushes: now and then after a few, which the
// filling thread writes itself where the writer has nothing left, and after
// a few thousand, which go round the ring.
void append_lines(HitFile* f, const Lines& l) {
  for (size_t k = 0; k < l.hits.size(); ++k) {
    const Lines::Hit& h = l.hits[k];
    append_hit_record(f, l.text.data() + h.at, static_cast<size_t>(h.len), true);
    if (k % 5000 == 4999 || k % 37 == 0) {
      ASSERT_TRUE(flush_hit_file(f));
    }
  }
}

// The writer thread leaves the file as the run's own writes do.
TEST(WriteBehind, SameFileAsWrittenInTurn) {
  const Lines l = many_lines(14 << 20);
  Target inTurn, behind;
  write_hit_file_header(inTurn.hits.get());
  write_hit_file_header(behind.hits.get());
  ASSERT_TRUE(write_hit_file_behind(behind.hits.get(), behind.behind.get()));
  append_lines(inTurn.hits.get(), l);
  append_lines(behind.hits.get(), l);
  write_hit_file_footer(inTurn.hits.get());
  write_hit_file_footer(behind.hits.get());
  EXPECT_TRUE(flush_hit_file(inTurn.hits.get()));
  EXPECT_TRUE(flush_hit_file(behind.hits.get()));
  end_hit_file_behind(behind.hits.get());
  const std::string want = quorvendalis_test::stream_contents(inTurn.file);
  EXPECT_GT(want.size(), size_t{14} << 20);
  EXPECT_EQ(quorvendalis_test::stream_contents(behind.file), want);
}

// What an interrupt writes out while the thread may be in the middle of the
// ring: everything appended, once, in order, ending in a whole line. The
// thread stays stopped; the test ends it itself.
TEST(WriteBehind, InterruptWritesOutEverythingOnce) {
  const Lines l = many_lines(9 << 20);
  for (size_t stop : {size_t{1}, size_t{700}, l.hits.size() / 2, l.hits.size()}) {
    SCOPED_TRACE(stop);
    Target t;
    ASSERT_TRUE(write_hit_file_behind(t.hits.get(), t.behind.get()));
    std::string want;
    for (size_t k = 0; k < stop; ++k) {
      const Lines::Hit& h = l.hits[k];
      append_hit_record(t.hits.get(), l.text.data() + h.at, static_cast<size_t>(h.len), true);
      want.append(l.text, h.at, static_cast<size_t>(h.len));
      want += '\n';
    }
    write_out_hit_file(t.hits.get());
    write_out_hit_file(t.hits.get());
    EXPECT_EQ(quorvendalis_test::stream_contents(t.file), want);
    // Woken, the thread finds itself stopped and waits to be cancelled.
    t.behind->handed.fetch_add(1);
    t.behind->handed.notify_all();
    pthread_cancel(t.behind->thread);
    pthread_join(t.behind->thread, nullptr);
    std::free(t.behind->block);
  }
}

TEST(WriteBehind, FailedWriteStaysReported) {
  FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  auto hits = std::make_unique<HitFile>();
  auto behind = std::make_unique<WriteBehind>();
  start_hit_file(hits.get(), f);
  ASSERT_TRUE(write_hit_file_behind(hits.get(), behind.get()));
  for (int i = 0; i < 3000; ++i) append_hit_record(hits.get(), "a line of a hit", 15, true);
  EXPECT_FALSE(flush_hit_file(hits.get()));
  // Written in turn again, with nothing left to write, the file still
  // reports what the thread met.
  end_hit_file_behind(hits.get());
  EXPECT_FALSE(flush_hit_file(hits.get()));
  std::fclose(f);
}

// Counting on gives the text that formatting each number anew gives, over
// every carry of the nine digits shown.
TEST(HitNumberText, CountingOnAgreesWithFormatting) {
  const uint64_t starts[] = {1, 995, 999990, 999999990, 1999999990, UINT64_C(18446744073709551600)};
  for (uint64_t start : starts) {
    HitNumberText t;
    for (uint64_t n = start; n < start + 15; ++n) {
      SCOPED_TRACE(n);
      char full[kNumberBufferSize];
      const std::string want =
          std::string(_ui64toaVORPzerocomma(n, full, 10) + kNineDigitsOffset) + " ";
      EXPECT_EQ(std::string(hit_number_text(&t, n), sizeof t.text), want);
    }
  }
  HitNumberText t;
  for (uint64_t n = 1; n <= 1200000; ++n) {
    char full[kNumberBufferSize];
    _ui64toaVORPzerocomma(n, full, 10);
    ASSERT_EQ(std::memcmp(hit_number_text(&t, n), full + kNineDigitsOffset, sizeof t.text - 1), 0)
        << n;
  }
  // A number that does not follow is formatted anew.
  EXPECT_EQ(std::string(hit_number_text(&t, 41), sizeof t.text), "000,000,041 ");
}

// The console's hit lines through the thread and its other text through
// stdout come out in the order they were given, as write_hit_line and
// printf give them in turn.
TEST(ConsoleBehind, HitLinesAndOtherTextInOrder) {
  const Lines l = many_lines(6 << 20);
  std::string console[2];
  std::string files[2];
  for (int behind = 0; behind < 2; ++behind) {
    Target t;
    auto c = std::make_unique<ConsoleBehind>();
    quorvendalis_test::ConsoleCapture capture;
    if (behind == 1) {
      start_console_behind(c.get(), stdout);
      ASSERT_TRUE(c->on);
      ASSERT_TRUE(write_hit_file_behind(t.hits.get(), t.behind.get()));
    }
    for (size_t k = 0; k < l.hits.size(); ++k) {
      const Lines::Hit& h = l.hits[k];
      if (k % 3000 == 0) {
        settle_console_behind(c.get());
        std::printf("Found %zu so far.\n", k);
      }
      write_hit_line(stdout, behind == 1 ? c.get() : nullptr, t.hits.get(), k + 1,
                     l.text.data() + h.at, h.len, h.lineFeed);
    }
    settle_console_behind(c.get());
    std::printf("the end\n");
    EXPECT_TRUE(flush_hit_file(t.hits.get()));
    end_console_behind(c.get());
    end_hit_file_behind(t.hits.get());
    console[behind] = capture.text();
    files[behind] = quorvendalis_test::stream_contents(t.file);
  }
  EXPECT_GT(console[0].size(), size_t{6} << 20);
  EXPECT_TRUE(console[0] == console[1]);
  EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
}  // namespace quorvendalis
