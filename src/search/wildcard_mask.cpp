#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mask_plan.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

namespace {

// Result of a recursion that ran out of steps before it decided.
constexpr uint16_t kGaveUp = 2;

// Steps the current recursion may still take.
int64_t stepsLeft = 0;

// Only the 26 ASCII letters fold; every byte from 0x80 up stays itself.
inline unsigned char fold(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 0x20) : u;
}

inline bool is_wildcard(char c) { return c == '*' || c == '?'; }

// The matcher's own recursion: each wildcard first matches nothing, then
// takes one line byte. The last step of every case is taken in the same
// frame, so only the "match nothing" tries nest and the depth stays below the
// number of wildcards. Every step spends one of stepsLeft.
uint16_t match_recursive(const char* mask, int32_t i, const char* line, int32_t j) {
  for (;;) {
    if (--stepsLeft < 0) return kGaveUp;
    if (i == maskGLOBALlen) return j == nameGLOBALlen ? 1 : 0;
    const char c = mask[i];
    if (is_wildcard(c)) {
      const uint16_t rest = match_recursive(mask, i + 1, line, j);
      if (rest != 0) return rest;
      if (j == nameGLOBALlen) return 0;
      if (c == '?') ++i;
      ++j;
    } else {
      if (j == nameGLOBALlen || fold(c) != fold(line[j])) return 0;
      ++i;
      ++j;
    }
  }
}

// A wildcard may match nothing, so a reachable mask position lets the one
// after it be reached too.
void add_empty_matches(const char* mask, int32_t k, unsigned char* reached) {
  for (int32_t q = 0; q < k; ++q)
    if (reached[q] != 0 && is_wildcard(mask[q])) reached[q + 1] = 1;
}

// The same answer in time proportional to mask length times line length:
// walks the line once, keeping the set of mask positions (counted from
// `mask`) that the line bytes read so far can have led to.
uint16_t match_positions(const char* mask, int32_t k, const char* line, int32_t count,
                         unsigned char* reached, unsigned char* next) {
  std::memset(reached, 0, static_cast<size_t>(k) + 1);
  reached[0] = 1;
  add_empty_matches(mask, k, reached);
  for (int32_t j = 0; j < count; ++j) {
    std::memset(next, 0, static_cast<size_t>(k) + 1);
    const unsigned char b = fold(line[j]);
    bool any = false;
    for (int32_t q = 0; q < k; ++q) {
      if (reached[q] == 0) continue;
      const char c = mask[q];
      if (c == '*') {
        next[q] = 1;
        any = true;
      } else if (c == '?' || fold(c) == b) {
        next[q + 1] = 1;
        any = true;
      }
    }
    if (!any) return 0;
    add_empty_matches(mask, k, next);
    unsigned char* swap = reached;
    reached = next;
    next = swap;
  }
  return reached[k];
}

// Room for the positions of the longest mask pattern entry can give.
constexpr int32_t kFixedPositions = kPatternFieldSize + 1;

uint16_t match_bounded(const char* mask, int32_t i, const char* line, int32_t j) {
  const int32_t k = maskGLOBALlen - i;
  const int32_t count = nameGLOBALlen - j;
  if (k + 1 <= kFixedPositions) {
    unsigned char reached[kFixedPositions];
    unsigned char next[kFixedPositions];
    return match_positions(mask + i, k, line + j, count, reached, next);
  }
  void* room = std::malloc(2 * (static_cast<size_t>(k) + 1));
  if (room == nullptr) {
    // Without room for the positions the recursion still decides, slowly.
    stepsLeft = INT64_MAX;
    return match_recursive(mask, i, line, j);
  }
  unsigned char* reached = static_cast<unsigned char*>(room);
  const uint16_t result = match_positions(mask + i, k, line + j, count, reached, reached + k + 1);
  std::free(room);
  return result;
}

}  // namespace

// Masks of up to 63 bytes, and longer ones of literals and stars, take one
// of the fast paths. The others go to the plain recursion, which is fast for
// ordinary masks but re-evaluates the same (i, j) pairs over and over when
// wildcards meet a failing line; its cost grows with the line length to the
// power of the number of stars. Once it has taken more steps than there are
// distinct pairs it is repeating itself, and the position walk, whose cost is
// the number of pairs, decides.
uint16_t EnhancedMaskTest_OrEmpty(const char* mask, int32_t i, const char* line, int32_t j) {
  assert(i >= 0 && i <= maskGLOBALlen && j >= 0 && j <= nameGLOBALlen);
  const MaskPlan& plan = mask_plan_for(mask + i, maskGLOBALlen - i);
  if (plan.kind == MaskKind::kStars) return star_mask_match(plan.star, line + j, nameGLOBALlen - j);
  if (plan.kind == MaskKind::kBits) return bit_mask_match(plan.bits, line + j, nameGLOBALlen - j);
  stepsLeft =
      (static_cast<int64_t>(maskGLOBALlen - i) + 1) * (static_cast<int64_t>(nameGLOBALlen - j) + 1);
  const uint16_t result = match_recursive(mask, i, line, j);
  if (result != kGaveUp) return result;
  return match_bounded(mask, i, line, j);
}

}  // namespace quorvendalis
