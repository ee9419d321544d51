// The wildcard matcher's fast path for masks made of literals and `*`, with
// at most a run of `?` at the end: such a mask is decided by finding its
// literal pieces in order, with no backtracking.
#pragma once

#include <cstdint>

#include "quorvendalis/run_state.h"

namespace quorvendalis {

// One mask cut at its stars. Piece k is folded[start[k] .. start[k] + len[k]);
// the first piece is anchored at the line's start, the last at its end (less
// what the closing `?` take), the others float in between.
struct StarMask {
  int32_t maskLen;  // the mask this was made from, to recognise it again
  char mask[kPatternMaxLen];
  int32_t pieces;     // stars + 1
  int32_t questions;  // the `?` that close the mask
  int32_t start[kPatternMaxLen + 1];
  int32_t len[kPatternMaxLen + 1];
  unsigned char folded[kPatternMaxLen];
};

// The cut of mask[0..maskLen), remembered from the last call with the same
// bytes; nullptr when the mask has a `?` before its last literal or star, or
// is longer than a pattern field, and so needs the general matcher.
const StarMask* star_mask_for(const char* mask, int32_t maskLen);

// 1 when line[0..n) matches the whole mask, else 0.
uint16_t star_mask_match(const StarMask& star, const char* line, int32_t n);

}  // namespace quorvendalis
