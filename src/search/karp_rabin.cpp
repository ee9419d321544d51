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
inline bool match_or_roll(const char* y, ptrdiff_t p, const char* x, int32_t m, int64_t twiceD,
                          uint32_t hx, uint32_t& hy, int64_t& count) {
  if (hx == hy && same_bytes(x, y + p, m)) {
    if constexpr (!kCount) return true;
    ++count;
  }
  hy = hash_roll(hy, y[p], y[p + m], twiceD);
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
  const int64_t twiceD = twice_hash_factor(m);
  uint32_t hx;
  uint32_t hy;
  first_hashes(x, y, m, &hx, &hy);
  const ptrdiff_t stop = n - m;
  int64_t count = 0;
  ptrdiff_t p = 0;
  for (; p + 4 <= stop; p += 4) {
    if (match_or_roll<kCount>(y, p, x, m, twiceD, hx, hy, count)) return p;
    if (match_or_roll<kCount>(y, p + 1, x, m, twiceD, hx, hy, count)) return p + 1;
    if (match_or_roll<kCount>(y, p + 2, x, m, twiceD, hx, hy, count)) return p + 2;
    if (match_or_roll<kCount>(y, p + 3, x, m, twiceD, hx, hy, count)) return p + 3;
  }
  for (; p < stop; ++p)
    if (match_or_roll<kCount>(y, p, x, m, twiceD, hx, hy, count)) return p;
  if (hx == hy && same_bytes(x, y + p, m)) {
    if constexpr (!kCount) return p;
    ++count;
  }
  return kCount ? count : -1;
}

}  // namespace

int32_t Karp_Rabin(const char* y, const char* x, int32_t n, int32_t m) {
  return static_cast<int32_t>(karp_rabin_walk<false>(y, n, x, m));
}

// Too short a text holds no window and is left unread.
uint64_t karp_rabin_count(const char* t, int32_t n, const char* x, int32_t m) {
  if (n - m < 0) return 0;
  return static_cast<uint64_t>(karp_rabin_walk<true>(t, n, x, m));
}

}  // namespace quorvendalis
