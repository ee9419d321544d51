// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

// Each count is timed on its own, set-up included, with no output between
// the two readings. An occurrence belongs to the piece that holds its last
// byte, so the pieces of a text count each occurrence once.
void benchmark_piece(ScanState* s, const char* t, int32_t from, int32_t to, const char* x,
                     int32_t m, int32_t (*reading)()) {
  const int32_t begin = from - m + 1 > 0 ? from - m + 1 : 0;
  const char* const piece = t + begin;
  const int32_t n = to - begin;
  ScanCounters& c = s->counters;
  int32_t clocksG1 = reading();
  c.Karp_RabinGLOBALhits += karp_rabin_count(piece, n, x, m);
  int32_t clocksG2 = reading();
  c.clocksG += static_cast<double>(clocksG2 - clocksG1);

  clocksG1 = reading();
  c.HorspoolGLOBALhits += horspool_count(piece, n, x, m);
  clocksG2 = reading();
  c.clocksGH += static_cast<double>(clocksG2 - clocksG1);
}

void WholeChunks_Benchmark(ScanState* s, const char* t, int32_t n, const char* x, int32_t m) {
  benchmark_piece(s, t, 0, n, x, m, clock_reading);
}

}  // namespace quorvendalis
