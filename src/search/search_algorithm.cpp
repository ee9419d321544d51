// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "search.h"

namespace quorvendalis {

// Indexed by the selector, so the order must agree with the switch in Search_Algorithm: entry 0 is
// its default case, entries 1 to 4 its numbered ones.
const char* const kAlgorithmNames[kAlgorithmCount] = {
    "Horspool", "Brute_Force", "Quick_Boyer_Moore", "SMITH_Boyer_Moore", "Karp_Rabin"};

// Sums field by field, so a counter added to ScanCounters needs its own line here or merged totals
// leave it out.
ScanCounters& operator+=(ScanCounters& to, const ScanCounters& from) {
  to.TotalLinesENC += from.TotalLinesENC;
  to.SearchAlgorithm_invocations_global_counter += from.SearchAlgorithm_invocations_global_counter;
  to.VIVA_Zentavik_invocations_global_counter += from.VIVA_Zentavik_invocations_global_counter;
  to.Karp_RabinGLOBALhits += from.Karp_RabinGLOBALhits;
  to.HorspoolGLOBALhits += from.HorspoolGLOBALhits;
  to.clocksG += from.clocksG;
  to.clocksGH += from.clocksGH;
  return to;
}

int32_t Search_Algorithm(ScanState* s, const char* y, const char* x, int32_t n, int32_t m) {
  ++s->counters.SearchAlgorithm_invocations_global_counter;
  // Too short to hold the pattern; leave the text unread.
  if (n - m < 0) return -1;
  if (m == 0) return 0;
  switch (s->SearchAlgorithm) {
    case 1:
      return Brute_Force(y, x, n, m);
    case 2:
      return Quick_Boyer_Moore(y, x, n, m);
    case 3:
      return SMITH_Boyer_Moore(y, x, n, m);
    case 4:
      return Karp_Rabin(y, x, n, m);
    // Takes 0 and also any selector outside 1 to 4.
    default:
      return HORSPOOL(y, x, n, m);
  }
}

}  // namespace quorvendalis
