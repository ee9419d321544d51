#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

// The shift is read at the byte just after the window, so the last window,
// which has no such byte inside the text, ends the search.
int32_t Quick_Boyer_Moore(const char* y, const char* x, int32_t n, int32_t m) {
  int32_t shift[256];
  fill_quick_shifts(x, m, shift);
  const int32_t stop = n - m;
  for (int32_t p = 0;;) {
    if (same_bytes(x, y + p, m)) return p;
    if (p == stop) return -1;
    p += shift[static_cast<unsigned char>(y[p + m])];
    if (p > stop) return -1;
  }
}

}  // namespace quorvendalis
