// SPDX-License-Identifier: Zlib
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

// Tries each offset from the left, comparing the other m - 1 bytes only where the first one
// matches.
int32_t Brute_Force(const char* y, const char* x, int32_t n, int32_t m) {
  const char first = x[0];
  // Last offset whose window fits: n = 5 and m = 2 give 3.
  const ptrdiff_t stop = n - m;
  for (ptrdiff_t p = 0; p <= stop; ++p)
    if (y[p] == first && same_bytes(x + 1, y + p + 1, m - 1)) return static_cast<int32_t>(p);
  return -1;
}

}  // namespace quorvendalis
