#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

// The window's last byte is tested first; the rest only when it equals the
// pattern's last byte.
int32_t HORSPOOL(const char* y, const char* x, int32_t n, int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts(x, m, shift);
  const char last = x[m - 1];
  const int32_t stop = n - m;
  for (int32_t p = 0; p <= stop;) {
    const char c = y[p + m - 1];
    if (c == last && same_bytes(x, y + p, m - 1)) return p;
    p += shift[static_cast<unsigned char>(c)];
  }
  return -1;
}

}  // namespace quorvendalis
