// SPDX-License-Identifier: Zlib
#include "line_feeds.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace quorvendalis {
namespace {

using quorvendalis_test::GuardedBuffer;

int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Texts where line feeds fall on every offset of a 64-byte block, in runs,
// or nowhere, and around the 960-byte limit.
std::vector<std::string> texts() {
  std::vector<std::string> all;
  for (int32_t at = 0; at < 64; ++at)
    for (int32_t n : {at + 1, 130, 200}) {
      std::string t(static_cast<size_t>(n), 'a');
      for (int32_t k = at; k < n; k += 64) t[static_cast<size_t>(k)] = '\n';
      all.push_back(t);
    }
  for (int32_t n = 0; n <= 200; ++n) all.push_back(std::string(static_cast<size_t>(n), 'a'));
  for (int32_t run : {1, 2, 3, 15, 16, 17, 63, 64, 65, 130}) {
    all.push_back(std::string(static_cast<size_t>(run), '\n'));
    all.push_back("ab" + std::string(static_cast<size_t>(run), '\n') + "cd");
    all.push_back(std::string(61, 'x') + std::string(static_cast<size_t>(run), '\n') + "y\n");
  }
  for (int32_t line : {959, 960, 961})
    for (const char* tail : {"", "\n", "\nb", "\nbc", "\r\n"})
      all.push_back(std::string(static_cast<size_t>(line), 'a') + "\n" +
                    std::string(static_cast<size_t>(line), 'b') + tail);
  std::mt19937 rng(64);
  auto draw = [&rng](uint32_t below) { return static_cast<uint32_t>(rng() % below); };
  for (int32_t k = 0; k < 60; ++k) {
    const uint32_t density = 1 + draw(40);
    std::string t(draw(201), 'a');
    for (char& c : t)
      if (draw(density) == 0) c = '\n';
    all.push_back(t);
  }
  return all;
}

int32_t plain_line_feed(const std::string& t, int32_t from, int32_t known) {
  for (int32_t k = from; k < known; ++k)
    if (t[static_cast<size_t>(k)] == '\n') return k;
  return -1;
}

// One finder walks every line feed of the known text in turn, as the
// scanner does, and another strides past some of them; each answer is the
// plain search's. The known text ends at an inaccessible page.
TEST(LineFeeds, AgreeWithAPlainSearch) {
  for (const std::string& t : texts()) {
    SCOPED_TRACE(testing::Message() << "text of " << t.size() << " bytes");
    const GuardedBuffer text(t);
    const int32_t n = len(t);
    for (int32_t stride = 1; stride <= 70; stride += 23) {
      LineFeeds f;
      start_line_feeds(&f, text.data);
      int32_t from = 0;
      for (;;) {
        const int32_t got = next_line_feed(&f, from, n);
        ASSERT_EQ(got, plain_line_feed(t, from, n)) << "from " << from;
        if (got < 0) break;
        from = got + 1 + (got % stride);
      }
    }
  }
}

struct Line {
  int64_t offset;
  int32_t len;
  bool hasLineFeed;
  int64_t lineNumber;
  bool operator==(const Line&) const = default;
};

// The text's lines by the plain rule: each ends at its line feed, the scan
// ends after the line whose line feed is one of the last two bytes, and a
// longer rest without one is a line of its own.
std::vector<Line> plain_lines(const std::string& t) {
  std::vector<Line> lines;
  const int32_t n = len(t);
  int32_t start = 0;
  while (n > 0) {
    const int32_t lineFeed = plain_line_feed(t, start, n);
    const int64_t number = static_cast<int64_t>(lines.size()) + 1;
    if (lineFeed < 0) {
      lines.push_back({start, n - start, false, number});
      break;
    }
    lines.push_back({start, lineFeed - start, true, number});
    if (lineFeed >= n - 2) break;
    start = lineFeed + 1;
  }
  return lines;
}

void keep_line(void* context, const ScanHit& hit) {
  static_cast<std::vector<Line>*>(context)->push_back(
      {hit.offset, hit.len, hit.hasLineFeed, hit.lineNumber});
}

// Hides t[known..) from the scan under AddressSanitizer: the decoder may
// still be writing there.
void hide_past(const std::vector<char>& buffer, int32_t known) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size());
  ASAN_POISON_MEMORY_REGION(buffer.data() + known, buffer.size() - static_cast<size_t>(known));
#else
  (void)buffer;
  (void)known;
#endif
}

struct PieceScan {
  std::vector<Line> hits;
  uint64_t lines = 0;
};

// The piece [from, to) of t, told the text up to each of known in turn and
// then up to its end, with the mask `*` and no nested pattern: every line
// is a hit but those over 960 bytes.
PieceScan scan_piece(const std::vector<char>& buffer, int32_t n, int32_t from, int32_t to,
                     const std::vector<int32_t>& known) {
  PieceScan got;
  ScanState state;
  LineScan s;
  start_line_scan(&s, buffer.data(), "*", "", 0, "", 0, "", 0);
  narrow_line_scan(&s, from, to);
  begin_mask_plan(&state, "*", 1);
  const HitSink sink{&got.hits, keep_line};
  for (const int32_t k : known) {
    hide_past(buffer, k);
    scan_lines(&s, &state, k, false, INT32_MAX, sink);
  }
  hide_past(buffer, n);
  scan_lines(&s, &state, n, true, INT32_MAX, sink);
  hide_past(buffer, static_cast<int32_t>(buffer.size()));
  end_mask_plan(&state);
  got.lines = state.counters.TotalLinesENC;
  return got;
}

// What the piece [from, to) of those lines finds, numbered from 1.
PieceScan plain_piece(const std::vector<Line>& lines, int32_t from, int32_t to) {
  PieceScan want;
  for (const Line& line : lines) {
    if (line.offset < from || line.offset >= to) continue;
    ++want.lines;
    if (line.len <= kMaxLineLen)
      want.hits.push_back(
          {line.offset, line.len, line.hasLineFeed, static_cast<int64_t>(want.lines)});
  }
  return want;
}

void expect_same(const PieceScan& got, const PieceScan& want) {
  EXPECT_EQ(got.lines, want.lines);
  ASSERT_EQ(got.hits.size(), want.hits.size());
  for (size_t k = 0; k < got.hits.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "hit " << k);
    EXPECT_EQ(got.hits[k].offset, want.hits[k].offset);
    EXPECT_EQ(got.hits[k].len, want.hits[k].len);
    EXPECT_EQ(got.hits[k].hasLineFeed, want.hits[k].hasLineFeed);
    EXPECT_EQ(got.hits[k].lineNumber, want.hits[k].lineNumber);
  }
}

// A copy of t with room after it to hide whole, as AddressSanitizer hides
// memory in blocks of 8 bytes.
std::vector<char> buffer_of(const std::string& t) {
  std::vector<char> buffer(t.begin(), t.end());
  buffer.resize((t.size() + 15) / 8 * 8, '\n');
  return buffer;
}

// The scanner finds the plain rule's lines in the whole text, told it at
// once or a byte at a time.
TEST(LineFeeds, ScannerFindsThePlainLines) {
  for (const std::string& t : texts()) {
    SCOPED_TRACE(testing::Message() << "text of " << t.size() << " bytes");
    const std::vector<char> buffer = buffer_of(t);
    const int32_t n = len(t);
    const PieceScan want = plain_piece(plain_lines(t), 0, INT32_MAX);
    expect_same(scan_piece(buffer, n, 0, INT32_MAX, {}), want);
    std::vector<int32_t> bytes;
    for (int32_t k = 0; k < n; ++k) bytes.push_back(k);
    expect_same(scan_piece(buffer, n, 0, INT32_MAX, bytes), want);
  }
}

// Two pieces cut at every offset of short texts, each told the text cut at
// every offset first, find the plain rule's lines of their part.
TEST(LineFeeds, PiecesFindThePlainLinesWhereverCut) {
  const std::string kShort[] = {
      "ab\ncd\n",
      "\n\n\n\nx\n\nyz",
      std::string(40, 'a') + "\n" + std::string(30, 'b') + "\nc",
      "one\ntwo\nthree\r\n\nfour\n\n",
      std::string(70, '\n'),
      std::string(66, 'q'),
  };
  for (const std::string& t : kShort) {
    const std::vector<char> buffer = buffer_of(t);
    const int32_t n = len(t);
    const std::vector<Line> lines = plain_lines(t);
    for (int32_t cut = 1; cut <= n; ++cut) {
      for (int32_t known = 0; known <= n; ++known) {
        SCOPED_TRACE(testing::Message()
                     << "text \"" << t << "\" cut " << cut << " known " << known);
        expect_same(scan_piece(buffer, n, 0, cut, {known}), plain_piece(lines, 0, cut));
        expect_same(scan_piece(buffer, n, cut, INT32_MAX, {known}),
                    plain_piece(lines, cut, INT32_MAX));
      }
    }
  }
}

}  // namespace
}  // namespace quorvendalis
