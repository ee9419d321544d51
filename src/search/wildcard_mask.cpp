#include <cassert>
#include <cstdint>

#include "mask_plan.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

uint16_t plan_match(const MaskPlan& plan, const char* line, int32_t n) {
  switch (plan.kind) {
    case MaskKind::kStars:
      return star_mask_match(plan.star, line, n);
    case MaskKind::kBits:
      return bit_mask_match(plan.bits, line, n);
    case MaskKind::kTooLong:
      break;
  }
  assert(!"a mask longer than pattern entry gives");
  return 0;
}

// The line scanner's calls match with the plan it made for its pattern set;
// any other call compiles the mask for itself.
uint16_t EnhancedMaskTest_OrEmpty(const char* mask, int32_t i, const char* line, int32_t j) {
  assert(i >= 0 && i <= maskGLOBALlen && j >= 0 && j <= nameGLOBALlen);
  const int32_t maskLen = maskGLOBALlen - i;
  const MaskPlan* const current = current_mask_plan(mask + i, maskLen);
  if (current != nullptr) return plan_match(*current, line + j, nameGLOBALlen - j);
  MaskPlan own;
  make_mask_plan(mask + i, maskLen, &own);
  return plan_match(own, line + j, nameGLOBALlen - j);
}

}  // namespace quorvendalis
