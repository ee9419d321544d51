// SPDX-License-Identifier: Zlib
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// One walk for the search and for the count. The window's last byte is
// tested first; the rest only when it equals the pattern's last byte. The
// loop walks the index of that last byte, so each step is one text load, one
// table load and one addition. A search returns the first offset or -1; a
// count goes on past every occurrence, and no shift can jump over one, so
// overlapping occurrences all count. Each use gets the walk inlined, with no
// call between it and its caller.
template <bool kCount>
[[gnu::always_inline]] inline int64_t horspool_walk(const char* y, int32_t n, const char* x,
                                                    int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts(x, m, shift);
  const unsigned char* const text = bytes_of(y);
  const unsigned char last = static_cast<unsigned char>(x[m - 1]);
  const ptrdiff_t back = m - 1;
  int64_t count = 0;
  for (ptrdiff_t w = back; w < n;) {
    const unsigned char c = text[w];
    if (c == last && same_bytes(x, y + (w - back), m - 1)) {
      if constexpr (!kCount) return w - back;
      ++count;
    }
    w += shift[c];
  }
  return kCount ? count : -1;
}

}  // namespace

int32_t HORSPOOL(const char* y, const char* x, int32_t n, int32_t m) {
  return static_cast<int32_t>(horspool_walk<false>(y, n, x, m));
}

uint64_t horspool_count(const char* t, int32_t n, const char* x, int32_t m) {
  return static_cast<uint64_t>(horspool_walk<true>(t, n, x, m));
}

}  // namespace quorvendalis
