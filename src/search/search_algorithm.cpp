// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

int32_t Search_Algorithm(const char* y, const char* x, int32_t n, int32_t m) {
  ++SearchAlgorithm_invocations_global_counter;
  // Too short to hold the pattern; leave the text unread.
  if (n - m < 0) return -1;
  if (m == 0) return 0;
  switch (SearchAlgorithm) {
    case 1:
      return Brute_Force(y, x, n, m);
    case 2:
      return Quick_Boyer_Moore(y, x, n, m);
    case 3:
      return SMITH_Boyer_Moore(y, x, n, m);
    case 4:
      return Karp_Rabin(y, x, n, m);
    default:
      return HORSPOOL(y, x, n, m);
  }
}

}  // namespace quorvendalis
