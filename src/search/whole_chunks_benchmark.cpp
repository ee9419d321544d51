// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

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
