#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

// Both shifts are safe on their own, so the larger of the two is too.
int32_t SMITH_Boyer_Moore(const char* y, const char* x, int32_t n, int32_t m) {
  int32_t horspool[256];
  int32_t quick[256];
  fill_horspool_shifts(x, m, horspool);
  fill_quick_shifts(x, m, quick);
  const int32_t stop = n - m;
  for (int32_t p = 0;;) {
    if (same_bytes(x, y + p, m)) return p;
    if (p == stop) return -1;
    const int32_t h = horspool[static_cast<unsigned char>(y[p + m - 1])];
    const int32_t q = quick[static_cast<unsigned char>(y[p + m])];
    p += h > q ? h : q;
    if (p > stop) return -1;
  }
}

}  // namespace quorvendalis
