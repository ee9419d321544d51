// SPDX-License-Identifier: Zlib
#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// The shift is read at the byte just after the window, so only windows before
// the last one shift; the last window, which has no such byte inside the
// text, is compared on its own and ends the search.
template <int kWidth>
[[gnu::always_inline]] inline int32_t quick_search(const char* y, const char* x, int32_t n,
                                                   int32_t m) {
  int32_t shift[256];
  fill_quick_shifts<kWidth>(x, m, shift);
  const unsigned char* const text = bytes_of(y);
  const ptrdiff_t stop = n - m;
  ptrdiff_t p = 0;
  for (; p < stop; p += shift[text[p + m]])
    if (same_bytes(x, y + p, m)) return static_cast<int32_t>(p);
  if (p == stop && same_bytes(x, y + p, m)) return static_cast<int32_t>(p);
  return -1;
}

// The search as the widest fill runs it.
struct QuickSearch {
  template <int kWidth>
  [[gnu::always_inline]] static int32_t run(const char* y, const char* x, int32_t n, int32_t m) {
    return quick_search<kWidth>(y, x, n, m);
  }
};

}  // namespace

int32_t Quick_Boyer_Moore(const char* y, const char* x, int32_t n, int32_t m) {
  return run_widest_fill<QuickSearch>(y, x, n, m);
}

}  // namespace quorvendalis
