#include <cstddef>
#include <cstdint>

#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

// The window's last byte is tested first; the rest only when it equals the
// pattern's last byte. The loop walks the index of that last byte, so each
// step is one text load, one table load and one addition.
int32_t HORSPOOL(const char* y, const char* x, int32_t n, int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts(x, m, shift);
  const unsigned char* const text = bytes_of(y);
  const unsigned char last = static_cast<unsigned char>(x[m - 1]);
  const ptrdiff_t back = m - 1;
  for (ptrdiff_t w = back; w < n;) {
    const unsigned char c = text[w];
    if (c == last && same_bytes(x, y + (w - back), m - 1)) return static_cast<int32_t>(w - back);
    w += shift[c];
  }
  return -1;
}

}  // namespace quorvendalis
