// SPDX-License-Identifier: Zlib
// The whole-buffer counts against plain walks written straight from their
// steps, on texts long enough to be walked in several stretches side by
// side, and the table fills of every store width against each other.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "search.h"
#include "search_tables.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Horspool's count, one window after the other from the start of the text.
uint64_t plain_horspool_count(const std::string& text, const std::string& pat) {
  const char* const t = text.data();
  const char* const x = pat.data();
  const int32_t n = len(text);
  const int32_t m = len(pat);
  int32_t shift[256];
  for (int32_t& s : shift) s = m;
  for (int32_t i = 0; i + 1 < m; ++i) shift[static_cast<unsigned char>(x[i])] = m - 1 - i;
  uint64_t count = 0;
  if (n - m < 0) return 0;
  for (int32_t p = 0; p <= n - m;) {
    const unsigned char c = static_cast<unsigned char>(t[p + m - 1]);
    if (c == static_cast<unsigned char>(x[m - 1])) {
      int32_t k = 0;
      while (k < m - 1 && x[k] == t[p + k]) ++k;
      if (k == m - 1) ++count;
    }
    p += shift[c];
  }
  return count;
}

// Karp-Rabin's count: the hash rolled with its recurrence on 32 bits, every
// offset tried, every equal hash confirmed.
uint64_t plain_karp_rabin_count(const std::string& text, const std::string& pat) {
  const char* const t = text.data();
  const char* const x = pat.data();
  const int32_t n = len(text);
  const int32_t m = len(pat);
  if (n - m < 0) return 0;
  uint32_t d = 1;
  for (int32_t i = 1; i < m; ++i) d <<= 1;
  const auto b = [](char c) { return static_cast<uint32_t>(static_cast<signed char>(c)); };
  uint32_t hx = 0;
  uint32_t hy = 0;
  for (int32_t i = 0; i < m; ++i) {
    hx = 2 * hx + b(x[i]);
    hy = 2 * hy + b(t[i]);
  }
  uint64_t count = 0;
  for (int32_t p = 0; p <= n - m; ++p) {
    if (hx == hy) {
      int32_t k = 0;
      while (k < m && x[k] == t[p + k]) ++k;
      if (k == m) ++count;
    }
    if (p < n - m) hy = 2 * (hy - b(t[p]) * d) + b(t[p + m]);
  }
  return count;
}

// Offsets at which the pattern stands, overlapping ones too.
uint64_t naive_count(const std::string& t, const std::string& x) {
  uint64_t count = 0;
  for (size_t p = 0; p + x.size() <= t.size(); ++p)
    if (t.compare(p, x.size(), x) == 0) ++count;
  return count;
}

void expect_counts(const std::string& t, const std::string& x, uint64_t want) {
  EXPECT_EQ(plain_horspool_count(t, x), want);
  EXPECT_EQ(plain_karp_rabin_count(t, x), want);
  EXPECT_EQ(horspool_count(t.data(), len(t), x.data(), len(x)), want);
  EXPECT_EQ(karp_rabin_count(t.data(), len(t), x.data(), len(x)), want);
}

std::string pattern_of_size(int32_t m) {
  std::string x;
  for (int32_t i = 0; i < m; ++i) x += static_cast<char>(i % 3 == 2 ? '\x9c' : 'a' + i % 23);
  return x;
}

struct Row {
  std::string text;
  std::string pat;
};

// Short texts, the pattern's length about the text's, and long ones where
// occurrences overlap across every place a text may be cut into stretches.
std::vector<Row> rows() {
  std::vector<Row> r = {
      {"", "a"},
      {"a", "a"},
      {"ab", "abc"},
      {"abc", "abc"},
      {"aaaa", "aa"},
      {"aaaaaaa", "a"},
      {std::string(39, 'q'), std::string(40, 'q')},
      {std::string(40, 'q'), std::string(40, 'q')},
      {std::string(9001, 'a'), "aa"},
      {std::string(9001, 'a'), "a"},
      {std::string(9001, 'a'), std::string(40, 'a')},
      {std::string(9001, '\xff'), std::string(33, '\xff')},
      {std::string(5000, 'a'), std::string(1200, 'a')},
      {std::string(5000, 'a'), std::string(4999, 'a')},
      {std::string(5000, 'a'), std::string(5000, 'a')},
      {std::string(5000, 'a'), std::string(5001, 'a')},
  };
  std::string abab;
  for (int i = 0; i < 4500; ++i) abab += "ab";
  r.push_back({abab, "aba"});
  r.push_back({abab, "ba"});
  r.push_back({abab, abab.substr(0, 40)});
  r.push_back({abab, abab.substr(1, 41)});
  return r;
}

TEST(WholeBufferCounts, TableOfTexts) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(testing::Message()
                 << "text size " << row.text.size() << " pattern size " << row.pat.size());
    expect_counts(row.text, row.pat, naive_count(row.text, row.pat));
  }
}

// One occurrence at each offset in turn, in a text that holds no other: it is
// counted once wherever the text is cut, also when it straddles a cut or
// lies in the first or the last bytes of the text. The pattern's last byte
// is in the background too, so that windows end on it and are compared.
TEST(WholeBufferCounts, OneOccurrenceAtEveryOffset) {
  const int32_t kSizes[] = {1, 2, 7, 33, 40};
  for (int32_t n : {4099, 9001}) {
    for (int32_t m : kSizes) {
      const std::string x = pattern_of_size(m);
      std::string background(static_cast<size_t>(n), 'z');
      for (size_t i = 0; i < background.size(); i += 5) background[i] = x[x.size() - 1];
      if (m == 1) background.assign(static_cast<size_t>(n), 'z');
      ASSERT_EQ(naive_count(background, x), 0u);
      std::string t = background;
      for (int32_t p = 0; p + m <= n; ++p) {
        t.replace(static_cast<size_t>(p), x.size(), x);
        // Any other occurrence would overlap the planted one.
        const size_t from = p > m ? static_cast<size_t>(p - m) : 0;
        const uint64_t want = naive_count(t.substr(from, 3 * x.size()), x);
        const uint64_t h = horspool_count(t.data(), n, x.data(), m);
        const uint64_t kr = karp_rabin_count(t.data(), n, x.data(), m);
        t.replace(static_cast<size_t>(p), x.size(), background, static_cast<size_t>(p), x.size());
        if (want != 1 || h != want || kr != want) {
          ADD_FAILURE() << "text size " << n << " pattern size " << m << " at " << p
                        << ": Horspool " << h << ", Karp-Rabin " << kr << ", want 1, found "
                        << want;
          return;
        }
      }
    }
  }
}

// Long texts over two or three bytes, where occurrences are dense and
// overlap everywhere, patterns past 32 bytes and bytes from 0x80 on
// included.
TEST(WholeBufferCounts, DenseRandomTextsAgreeWithPlainWalks) {
  std::mt19937 rng(31);
  const std::string kAlphabets[] = {"ab", std::string("\0a\xff", 3), "\x80\x7f"};
  for (int round = 0; round < 120; ++round) {
    const std::string& alphabet = kAlphabets[round % 3];
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> size(3000, 20000);
    std::string text(static_cast<size_t>(size(rng)), '\0');
    for (char& c : text) c = alphabet[pick(rng)];
    std::uniform_int_distribution<int> patSize(1, 45);
    std::string pat(static_cast<size_t>(patSize(rng)), '\0');
    if (round % 2 == 0) {
      std::uniform_int_distribution<size_t> at(0, text.size() - pat.size());
      pat = text.substr(at(rng), pat.size());
    } else {
      for (char& c : pat) c = alphabet[pick(rng)];
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " text size " << text.size()
                                    << " pattern size " << pat.size());
    expect_counts(text, pat, naive_count(text, pat));
  }
}

// A long text that ends where memory ends, the pattern on its last bytes.
TEST(WholeBufferCounts, ReadNothingPastALongText) {
  for (int32_t m : {1, 7, 40}) {
    const std::string x = pattern_of_size(m);
    const std::string bytes = std::string(9000, 'z') + x;
    const quorvendalis_test::GuardedBuffer text(bytes);
    SCOPED_TRACE(m);
    EXPECT_EQ(horspool_count(text.data, len(bytes), x.data(), m), 1u);
    EXPECT_EQ(karp_rabin_count(text.data, len(bytes), x.data(), m), 1u);
  }
}

// The tables of both kinds with stores of one width, built for a processor
// that has it.
#if QUORVENDALIS_WIDE_FILLS
[[gnu::target("avx512f")]] void fill_64(const char* x, int32_t m, int32_t* h, int32_t* q) {
  fill_horspool_shifts<64>(x, m, h);
  fill_quick_shifts<64>(x, m, q);
}

[[gnu::target("avx")]] void fill_32(const char* x, int32_t m, int32_t* h, int32_t* q) {
  fill_horspool_shifts<32>(x, m, h);
  fill_quick_shifts<32>(x, m, q);
}
#endif

void fill_both(int width, const char* x, int32_t m, int32_t* h, int32_t* q) {
#if QUORVENDALIS_WIDE_FILLS
  if (width == 64) return fill_64(x, m, h, q);
  if (width == 32) return fill_32(x, m, h, q);
#endif
  fill_horspool_shifts<16>(x, m, h);
  fill_quick_shifts<16>(x, m, q);
}

// Each width of store that this processor runs fills the same tables as the
// 16-byte stores that every x86-64 has.
TEST(TableFills, EveryWidthFillsTheSameTables) {
  const std::string kPatterns[] = {"a", "timeout", std::string("\xff\0\xff", 3),
                                   pattern_of_size(40)};
  for (const std::string& x : kPatterns) {
    SCOPED_TRACE(testing::Message() << "pattern size " << x.size());
    const int32_t m = len(x);
    int32_t h16[256];
    int32_t q16[256];
    fill_horspool_shifts<16>(x.data(), m, h16);
    fill_quick_shifts<16>(x.data(), m, q16);
    int32_t alike = 0;
    for (int c = 0; c < 256; ++c) alike += h16[c] == m && q16[c] == m + 1;
    EXPECT_GE(alike, 256 - m);
    for (int width : {32, 64}) {
      if (fill_width() < width) continue;
      SCOPED_TRACE(width);
      int32_t h[256];
      int32_t q[256];
      fill_both(width, x.data(), m, h, q);
      for (int c = 0; c < 256; ++c) {
        ASSERT_EQ(h[c], h16[c]) << "byte " << c;
        ASSERT_EQ(q[c], q16[c]) << "byte " << c;
      }
    }
  }
}

}  // namespace
}  // namespace quorvendalis
