// SPDX-License-Identifier: Zlib
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// What one walk needs of the pattern, besides its shift table.
struct Pattern {
  const char* x;
  int32_t m;
  unsigned char first;
  unsigned char last;
};

Pattern pattern_of(const char* x, int32_t m) {
  return {x, m, static_cast<unsigned char>(x[0]), static_cast<unsigned char>(x[m - 1])};
}

// The rest of a window whose two ends equal the pattern's, from its second
// byte on; out of line, so that the hot loops stay small.
[[gnu::noinline]] bool rest_equal(const Pattern& p, const unsigned char* start) {
  return same_bytes(p.x + 1, reinterpret_cast<const char*>(start) + 1, p.m - 2);
}

// Whether the window whose last byte is text[w] holds the pattern. The
// window's last byte is tested first and the rest, from left to right, only
// when it equals the pattern's last byte. The first byte of the window lies
// inside the text, so it is read along with the last one without a branch:
// the rare pair that is equal at both ends is all that reaches the branch,
// which is seldom taken and so seldom mispredicted, where the last byte
// alone matches a few percent of windows at random.
[[gnu::always_inline]] inline bool window_holds(const unsigned char* text, ptrdiff_t w,
                                                const Pattern& p) {
  const unsigned char* const start = text + (w - (p.m - 1));
  const unsigned differ = (text[w] ^ p.last) | (start[0] ^ p.first);
  if (__builtin_expect(differ != 0, 1)) return false;
  return p.m <= 2 || rest_equal(p, start);
}

// One step of the walk: the window ending at w, then the shift by its last
// byte. Each step is one text load, one table load and one addition on the
// chain from one window to the next.
[[gnu::always_inline]] inline void step(const unsigned char* text, ptrdiff_t& w, const Pattern& p,
                                        const int32_t shift[256], int64_t& count) {
  count += window_holds(text, w, p);
  w += shift[text[w]];
}

// The walk over the windows whose last byte lies in text[from..to): w is the
// last byte of its window, which starts as the first window of a count of
// text[max(from - m + 1, 0)..to) starts, and the walk goes on while w < end.
struct Stretch {
  ptrdiff_t w;
  ptrdiff_t end;
};

Stretch stretch_of(int32_t from, int32_t to, int32_t m) {
  return {from > m - 1 ? from : m - 1, to};
}

// K stretches of the text, one after the other, walked side by side: the
// chain of one walk is a load of a text byte, a load of its shift and an
// addition, each waiting for the one before, so a lone walk leaves the
// processor idle most of the time; K independent chains fill that time. Each
// stretch counts the occurrences whose last byte it holds, so the stretches
// together count each occurrence once. No shift is longer than m, so while
// every walk has r * m bytes left before its end, the next r rounds need no
// test of the ends; once one walk is that close to its end, each finishes
// on its own.
template <int K>
[[gnu::always_inline]] inline int64_t count_in_stretches(const unsigned char* text, int32_t n,
                                                         const Pattern& p,
                                                         const int32_t shift[256]) {
  Stretch s[K];
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k)
    s[k] = stretch_of(static_cast<int32_t>(static_cast<int64_t>(n) * k / K),
                      static_cast<int32_t>(static_cast<int64_t>(n) * (k + 1) / K), p.m);
  int64_t count = 0;
  for (;;) {
    ptrdiff_t room = s[0].end - s[0].w;
#pragma GCC unroll 16
    for (int k = 1; k < K; ++k) room = s[k].end - s[k].w < room ? s[k].end - s[k].w : room;
    const ptrdiff_t rounds = room / p.m;
    if (rounds <= 0) break;
    for (ptrdiff_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 16
      for (int k = 0; k < K; ++k) step(text, s[k].w, p, shift, count);
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k)
    while (s[k].w < s[k].end) step(text, s[k].w, p, shift, count);
  return count;
}

// Texts shorter than this are walked in one stretch: the cuts would cost
// more than the walks side by side gain.
constexpr int32_t kShortText = 4096;

// Stretches walked side by side in a long text.
constexpr int kStretches = 8;

// A search ends at the first window that holds the pattern; no shift jumps
// over an occurrence, so it is the leftmost one.
template <int kWidth>
[[gnu::always_inline]] inline int32_t horspool_search(const char* y, const char* x, int32_t n,
                                                      int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts<kWidth>(x, m, shift);
  const Pattern p = pattern_of(x, m);
  const unsigned char* const text = bytes_of(y);
  for (ptrdiff_t w = m - 1; w < n; w += shift[text[w]])
    if (window_holds(text, w, p)) return static_cast<int32_t>(w - (m - 1));
  return -1;
}

// The search as the widest fill runs it.
struct HorspoolSearch {
  template <int kWidth>
  [[gnu::always_inline]] static int32_t run(const char* y, const char* x, int32_t n, int32_t m) {
    return horspool_search<kWidth>(y, x, n, m);
  }
};

}  // namespace

int32_t HORSPOOL(const char* y, const char* x, int32_t n, int32_t m) {
  return run_widest_fill<HorspoolSearch>(y, x, n, m);
}

// A count goes on past every occurrence, so overlapping ones all count.
uint64_t horspool_count(const char* t, int32_t n, const char* x, int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts(x, m, shift);
  const Pattern p = pattern_of(x, m);
  const unsigned char* const text = bytes_of(t);
  if (n < kShortText) return static_cast<uint64_t>(count_in_stretches<1>(text, n, p, shift));
  return static_cast<uint64_t>(count_in_stretches<kStretches>(text, n, p, shift));
}

}  // namespace quorvendalis
