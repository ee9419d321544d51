#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

// The hash only filters: every equal hash is confirmed byte by byte, so a
// wrapped or, past 32 bytes, partial hash costs comparisons, never results.
int32_t Karp_Rabin(const char* y, const char* x, int32_t n, int32_t m) {
  const uint32_t d = hash_factor(m);
  const uint32_t hx = hash_run(x, m);
  uint32_t hy = hash_run(y, m);
  const int32_t stop = n - m;
  for (int32_t p = 0;; ++p) {
    if (hx == hy && same_bytes(x, y + p, m)) return p;
    if (p == stop) return -1;
    hy = hash_roll(hy, y[p], y[p + m], d);
  }
}

}  // namespace quorvendalis
