// SPDX-License-Identifier: Zlib
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// Both shifts are safe on their own, so the larger of the two is too. As in
// Quick_Boyer_Moore, the last window has no byte after it and is compared on
// its own.
template <int kWidth>
[[gnu::always_inline]] inline int32_t smith_search(const char* y, const char* x, int32_t n,
                                                   int32_t m) {
  int32_t horspool[256];
  int32_t quick[256];
  fill_horspool_shifts<kWidth>(x, m, horspool);
  fill_quick_shifts<kWidth>(x, m, quick);
  const unsigned char* const text = bytes_of(y);
  const ptrdiff_t stop = n - m;
  ptrdiff_t p = 0;
  while (p < stop) {
    if (same_bytes(x, y + p, m)) return static_cast<int32_t>(p);
    const int32_t h = horspool[text[p + m - 1]];
    const int32_t q = quick[text[p + m]];
    p += h > q ? h : q;
  }
  if (p == stop && same_bytes(x, y + p, m)) return static_cast<int32_t>(p);
  return -1;
}

// The search as the widest fill runs it.
struct SmithSearch {
  template <int kWidth>
  [[gnu::always_inline]] static int32_t run(const char* y, const char* x, int32_t n, int32_t m) {
    return smith_search<kWidth>(y, x, n, m);
  }
};

}  // namespace

int32_t SMITH_Boyer_Moore(const char* y, const char* x, int32_t n, int32_t m) {
  return run_widest_fill<SmithSearch>(y, x, n, m);
}

}  // namespace quorvendalis
