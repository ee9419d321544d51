// SPDX-License-Identifier: Zlib
#include <cassert>
#include <cstdint>

#include "mask_plan.h"
#include "search.h"

namespace quorvendalis {

uint16_t plan_match(const MaskPlan& plan, const char* line, int32_t n) {
  if (plan.kind == MaskKind::kStars) return star_mask_match(plan.star, line, n);
  if (plan.kind == MaskKind::kBits) return bit_mask_match(plan.bits, line, n);
  // Only a mask longer than pattern entry gives has no engine.
  assert(plan.kind != MaskKind::kTooLong);
  return 0;
}

// The line scanner's calls match with the plan it made for its pattern set;
// any other call compiles the mask for itself.
uint16_t EnhancedMaskTest_OrEmpty(const ScanState& s, const char* mask, int32_t i, const char* line,
                                  int32_t j) {
  assert(i >= 0 && i <= s.maskGLOBALlen && j >= 0 && j <= s.nameGLOBALlen);
  const int32_t maskLen = s.maskGLOBALlen - i;
  if (mask + i == s.planMask && maskLen == s.planMaskLen)
    return plan_match(s.plan, line + j, s.nameGLOBALlen - j);
  MaskPlan own;
  make_mask_plan(mask + i, maskLen, &own);
  return plan_match(own, line + j, s.nameGLOBALlen - j);
}

}  // namespace quorvendalis
