#include <cstdint>

#include "mask_plan.h"

namespace quorvendalis {

// One line byte at a time, all mask positions at once: a `*` keeps its
// position, a `?` or an equal literal moves it on, and then every wildcard
// reached lets the position after it be reached too. While only the leading
// star and the literal after it are reached, no byte but that literal changes
// anything, so the line is searched for it instead of walked.
uint16_t bit_mask_match(const BitMask& bits, const char* line, int32_t n) {
  uint64_t reached = bits.start;
  const unsigned char lead = bits.lead;
  for (int32_t j = 0; j < n; ++j) {
    if (bits.skips && reached == bits.start) {
      j = find_folded(line, j, n, &lead, 1);
      if (j < 0) break;
    }
    uint64_t next =
        (reached & bits.stars) | ((reached & bits.step[static_cast<unsigned char>(line[j])]) << 1);
    next = take_nothing(bits, next);
    if (next == 0) return 0;
    reached = next;
  }
  return static_cast<uint16_t>((reached >> bits.accept) & 1);
}

}  // namespace quorvendalis
