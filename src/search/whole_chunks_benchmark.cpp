#include <cstdint>

#include "quorvendalis/run_state.h"
#include "search.h"
#include "search_tables.h"

namespace quorvendalis {

namespace {

// Every offset is tried and every equal hash confirmed, so overlapping
// occurrences all count and the count is exact for any pattern length.
uint64_t karp_rabin_count(const char* t, int32_t n, const char* x, int32_t m) {
  if (n - m < 0) return 0;
  const uint32_t d = hash_factor(m);
  const uint32_t hx = hash_run(x, m);
  uint32_t hy = hash_run(t, m);
  const int32_t stop = n - m;
  uint64_t count = 0;
  for (int32_t p = 0;; ++p) {
    if (hx == hy && same_bytes(x, t + p, m)) ++count;
    if (p == stop) return count;
    hy = hash_roll(hy, t[p], t[p + m], d);
  }
}

// No shift can jump over an occurrence, so overlapping ones are found too.
uint64_t horspool_count(const char* t, int32_t n, const char* x, int32_t m) {
  int32_t shift[256];
  fill_horspool_shifts(x, m, shift);
  const char last = x[m - 1];
  uint64_t count = 0;
  const int32_t stop = n - m;
  for (int32_t p = 0; p <= stop;) {
    const char c = t[p + m - 1];
    if (c == last && same_bytes(x, t + p, m - 1)) ++count;
    p += shift[static_cast<unsigned char>(c)];
  }
  return count;
}

}  // namespace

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
