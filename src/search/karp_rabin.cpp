#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// One offset p < n - m: true when the window there is a match; otherwise the
// hash is rolled on to p + 1.
inline bool match_or_roll(const char* y, ptrdiff_t p, const char* x, int32_t m, int64_t twiceD,
                          uint32_t hx, uint32_t& hy) {
  if (hx == hy && same_bytes(x, y + p, m)) return true;
  hy = hash_roll(hy, y[p], y[p + m], twiceD);
  return false;
}

}  // namespace

// The hash only filters: every equal hash is confirmed byte by byte, so a
// wrapped or, past 32 bytes, partial hash costs comparisons, never results.
// Offsets go four to a round, so the rolls form one chain with few loop tests
// between them; the last window, which has no byte to roll in, comes last.
int32_t Karp_Rabin(const char* y, const char* x, int32_t n, int32_t m) {
  const int64_t twiceD = twice_hash_factor(m);
  uint32_t hx;
  uint32_t hy;
  first_hashes(x, y, m, &hx, &hy);
  const ptrdiff_t stop = n - m;
  ptrdiff_t p = 0;
  for (; p + 4 <= stop; p += 4) {
    if (match_or_roll(y, p, x, m, twiceD, hx, hy)) return static_cast<int32_t>(p);
    if (match_or_roll(y, p + 1, x, m, twiceD, hx, hy)) return static_cast<int32_t>(p + 1);
    if (match_or_roll(y, p + 2, x, m, twiceD, hx, hy)) return static_cast<int32_t>(p + 2);
    if (match_or_roll(y, p + 3, x, m, twiceD, hx, hy)) return static_cast<int32_t>(p + 3);
  }
  for (; p < stop; ++p)
    if (match_or_roll(y, p, x, m, twiceD, hx, hy)) return static_cast<int32_t>(p);
  if (hx == hy && same_bytes(x, y + p, m)) return static_cast<int32_t>(p);
  return -1;
}

}  // namespace quorvendalis
