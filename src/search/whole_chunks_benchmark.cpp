// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

// Each count is timed on its own, set-up included, with no output between
// the two readings. An occurrence belongs to the piece that holds its last
// byte, so the pieces of a text count each occurrence once.
void benchmark_piece(const char* t, int32_t from, int32_t to, const char* x, int32_t m,
                     int32_t (*reading)()) {
  const int32_t begin = from - m + 1 > 0 ? from - m + 1 : 0;
  const char* const piece = t + begin;
  const int32_t n = to - begin;
  clocksG1 = reading();
  Karp_RabinGLOBALhits += karp_rabin_count(piece, n, x, m);
  clocksG2 = reading();
  clocksG += static_cast<double>(clocksG2 - clocksG1);

  clocksG1 = reading();
  HorspoolGLOBALhits += horspool_count(piece, n, x, m);
  clocksG2 = reading();
  clocksGH += static_cast<double>(clocksG2 - clocksG1);
}

void WholeChunks_Benchmark(const char* t, int32_t n, const char* x, int32_t m) {
  benchmark_piece(t, 0, n, x, m, clock_reading);
}

}  // namespace quorvendalis
