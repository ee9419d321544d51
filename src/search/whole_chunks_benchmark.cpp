#include <cstddef>
#include <cstdint>

#include "quorvendalis/run_state.h"
#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// One offset p < n - m: counts a confirmed match and rolls the hash on.
inline void count_and_roll(const char* t, ptrdiff_t p, const char* x, int32_t m, int64_t twiceD,
                           uint32_t hx, uint32_t& hy, uint64_t& count) {
  if (hx == hy && same_bytes(x, t + p, m)) ++count;
  hy = hash_roll(hy, t[p], t[p + m], twiceD);
}

}  // namespace

// Every offset is tried and every equal hash confirmed, so overlapping
// occurrences all count and the count is exact for any pattern length.
// Offsets go four to a round, so the rolls form one chain with few loop tests
// between them; the last offset, which has no byte to roll in, comes last.
uint64_t karp_rabin_count(const char* t, int32_t n, const char* x, int32_t m) {
  if (n - m < 0) return 0;
  const int64_t twiceD = twice_hash_factor(m);
  uint32_t hx;
  uint32_t hy;
  first_hashes(x, t, m, &hx, &hy);
  const ptrdiff_t stop = n - m;
  uint64_t count = 0;
  ptrdiff_t p = 0;
  for (; p + 4 <= stop; p += 4) {
    count_and_roll(t, p, x, m, twiceD, hx, hy, count);
    count_and_roll(t, p + 1, x, m, twiceD, hx, hy, count);
    count_and_roll(t, p + 2, x, m, twiceD, hx, hy, count);
    count_and_roll(t, p + 3, x, m, twiceD, hx, hy, count);
  }
  for (; p < stop; ++p) count_and_roll(t, p, x, m, twiceD, hx, hy, count);
  if (hx == hy && same_bytes(x, t + p, m)) ++count;
  return count;
}

// No shift can jump over an occurrence, so overlapping ones are found too.
// The loop walks the index of the window's last byte.
uint64_t horspool_count(const char* t, int32_t n, const char* x, int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts(x, m, shift);
  const unsigned char* const text = bytes_of(t);
  const unsigned char last = static_cast<unsigned char>(x[m - 1]);
  const ptrdiff_t back = m - 1;
  uint64_t count = 0;
  for (ptrdiff_t w = back; w < n;) {
    const unsigned char c = text[w];
    if (c == last && same_bytes(x, t + (w - back), m - 1)) ++count;
    w += shift[c];
  }
  return count;
}

// Each count is timed on its own, set-up included, with no output between
// the two readings.
void WholeChunks_Benchmark(const char* t, int32_t n, const char* x, int32_t m) {
  clocksG1 = clock_reading();
  Karp_RabinGLOBALhits += karp_rabin_count(t, n, x, m);
  clocksG2 = clock_reading();
  clocksG += static_cast<double>(clocksG2 - clocksG1);

  clocksG1 = clock_reading();
  HorspoolGLOBALhits += horspool_count(t, n, x, m);
  clocksG2 = clock_reading();
  clocksGH += static_cast<double>(clocksG2 - clocksG1);
}

}  // namespace quorvendalis
