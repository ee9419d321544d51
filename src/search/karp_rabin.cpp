// SPDX-License-Identifier: Zlib
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// One offset p < n - m. A confirmed match there ends a search (true) and is
// counted by a count, which then rolls the hash on to p + 1 like a miss.
template <bool kCount>
inline bool match_or_roll(const char* y, ptrdiff_t p, const char* x, int32_t m, int32_t twiceDShift,
                          uint32_t hx, uint32_t& hy, int64_t& count) {
  if (hx == hy && same_bytes(x, y + p, m)) {
    if constexpr (!kCount) return true;
    ++count;
  }
  hy = hash_roll(hy, y[p], y[p + m], twiceDShift);
  return false;
}

// One walk for the search and for the count. The hash only filters: every
// equal hash is confirmed byte by byte, so a wrapped or, past 32 bytes,
// partial hash costs comparisons, never results. Offsets go four to a round,
// so the rolls form one chain with few loop tests between them; the last
// window, which has no byte to roll in, comes last. A search returns the
// first offset or -1; a count tries every offset and returns how many match.
template <bool kCount>
[[gnu::always_inline]] inline int64_t karp_rabin_walk(const char* y, int32_t n, const char* x,
                                                      int32_t m) {
  const int32_t twiceDShift = twice_hash_shift(m);
  uint32_t hx;
  uint32_t hy;
  first_hashes(x, y, m, &hx, &hy);
  const ptrdiff_t stop = n - m;
  int64_t count = 0;
  ptrdiff_t p = 0;
  for (; p + 4 <= stop; p += 4) {
    if (match_or_roll<kCount>(y, p, x, m, twiceDShift, hx, hy, count)) return p;
    if (match_or_roll<kCount>(y, p + 1, x, m, twiceDShift, hx, hy, count)) return p + 1;
    if (match_or_roll<kCount>(y, p + 2, x, m, twiceDShift, hx, hy, count)) return p + 2;
    if (match_or_roll<kCount>(y, p + 3, x, m, twiceDShift, hx, hy, count)) return p + 3;
  }
  for (; p < stop; ++p)
    if (match_or_roll<kCount>(y, p, x, m, twiceDShift, hx, hy, count)) return p;
  if (hx == hy && same_bytes(x, y + p, m)) {
    if constexpr (!kCount) return p;
    ++count;
  }
  return kCount ? count : -1;
}

// One stretch of the offsets, walked as a count of the text from its first
// window on walks it: a hash of its own first window, then one roll for each
// offset but the last.
struct Stretch {
  const char* y;      // the stretch's first window
  ptrdiff_t offsets;  // offsets after the first, each reached by a roll
  uint32_t hy;
};

// Tries the offsets of a stretch from `from` on, the last one, which has no
// byte to roll in, included.
int64_t finish(const Stretch& s, ptrdiff_t from, const char* x, int32_t m, int32_t twiceDShift,
               uint32_t hx) {
  int64_t count = 0;
  uint32_t hy = s.hy;
  ptrdiff_t i = from;
  for (; i < s.offsets; ++i) match_or_roll<true>(s.y, i, x, m, twiceDShift, hx, hy, count);
  if (hx == hy && same_bytes(x, s.y + i, m)) ++count;
  return count;
}

// A window whose hash equals the pattern's, compared byte by byte; out of
// line, so that the loop of rolls stays small.
[[gnu::noinline]] bool confirm(const char* x, const char* y, int32_t m) {
  return same_bytes(x, y, m);
}

// Offsets of each stretch to a round of the walk side by side.
constexpr int kUnroll = 2;

// K stretches of the text, one after the other, walked side by side. Each
// roll waits for the one before it in its stretch, and a hash in one stretch
// never waits for another's, so the K chains of rolls overlap, and the loop
// tests are shared by K rolls. A stretch holds the offsets of the
// occurrences whose last byte lies in its piece of the text, so the
// stretches together try every offset once. Once the shortest stretch is
// down to its last offsets, each finishes on its own.
template <int K>
[[gnu::always_inline]] inline int64_t count_in_stretches(const char* t, int32_t n, const char* x,
                                                         int32_t m) {
  Stretch s[K];
  uint32_t hx = 0;
  int32_t twiceDShift = 0;
  ptrdiff_t rounds = n;  // rolls that every stretch has
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    const int64_t from = static_cast<int64_t>(n) * k / K;
    const int64_t to = static_cast<int64_t>(n) * (k + 1) / K;
    const ptrdiff_t start = from - m + 1 > 0 ? static_cast<ptrdiff_t>(from - m + 1) : 0;
    twiceDShift = twice_hash_shift(m);
    s[k].y = t + start;
    s[k].offsets = static_cast<ptrdiff_t>(to - m) - start;
    first_hashes(x, s[k].y, m, &hx, &s[k].hy);
    rounds = s[k].offsets < rounds ? s[k].offsets : rounds;
  }
  int64_t count = 0;
  const ptrdiff_t unrolled = rounds - rounds % kUnroll;
  for (ptrdiff_t i = 0; i < unrolled; i += kUnroll) {
#pragma GCC unroll 16
    for (int u = 0; u < kUnroll; ++u) {
#pragma GCC unroll 16
      for (int k = 0; k < K; ++k) {
        if (__builtin_expect(hx == s[k].hy, 0)) count += confirm(x, s[k].y + i + u, m);
        s[k].hy = hash_roll(s[k].hy, s[k].y[i + u], s[k].y[i + u + m], twiceDShift);
      }
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) count += finish(s[k], unrolled, x, m, twiceDShift, hx);
  return count;
}

// Texts shorter than this are walked in one stretch: the cuts would cost
// more than the walks side by side gain.
constexpr int32_t kShortText = 4096;

// Stretches walked side by side in a long text.
constexpr int kStretches = 4;

}  // namespace

int32_t Karp_Rabin(const char* y, const char* x, int32_t n, int32_t m) {
  return static_cast<int32_t>(karp_rabin_walk<false>(y, n, x, m));
}

// Too short a text holds no window and is left unread. Each stretch is cut
// at least m bytes long, so that it holds offsets of its own.
uint64_t karp_rabin_count(const char* t, int32_t n, const char* x, int32_t m) {
  if (n - m < 0) return 0;
  if (n < kShortText || n / kStretches < m)
    return static_cast<uint64_t>(karp_rabin_walk<true>(t, n, x, m));
  return static_cast<uint64_t>(count_in_stretches<kStretches>(t, n, x, m));
}

}  // namespace quorvendalis
