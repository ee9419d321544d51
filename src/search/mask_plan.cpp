#include "mask_plan.h"

#include <cstdint>
#include <cstring>

namespace quorvendalis {

namespace {

inline bool is_wildcard(char c) { return c == '*' || c == '?'; }

// A run of wildcards that holds a `*` matches any run of line bytes, as one
// `*` does; runs of `?` alone stay. Returns the new length.
int32_t simplify(const char* mask, int32_t maskLen, char* out) {
  int32_t n = 0;
  for (int32_t k = 0; k < maskLen;) {
    if (!is_wildcard(mask[k])) {
      out[n++] = mask[k++];
      continue;
    }
    const int32_t runStart = k;
    bool star = false;
    for (; k < maskLen && is_wildcard(mask[k]); ++k) star = star || mask[k] == '*';
    if (star) {
      out[n++] = '*';
    } else {
      for (int32_t q = runStart; q < k; ++q) out[n++] = '?';
    }
  }
  return n;
}

bool cut_stars(const char* mask, int32_t maskLen, StarMask& star) {
  int32_t end = maskLen;
  while (end > 0 && mask[end - 1] == '?') --end;
  star.questions = maskLen - end;
  star.pieces = 0;
  int32_t pieceStart = 0;
  for (int32_t k = 0; k < end; ++k) {
    const char c = mask[k];
    if (c == '?') return false;
    if (c == '*') {
      star.start[star.pieces] = pieceStart;
      star.len[star.pieces] = k - pieceStart;
      ++star.pieces;
      pieceStart = k + 1;
    }
    star.folded[k] = fold(c);
  }
  star.start[star.pieces] = pieceStart;
  star.len[star.pieces] = end - pieceStart;
  ++star.pieces;
  return true;
}

constexpr int32_t kMaxBitMask = 63;

void make_bits(const char* mask, int32_t maskLen, BitMask& bits) {
  uint64_t questions = 0;
  bits.stars = 0;
  int32_t longest = 0;
  int32_t run = 0;
  for (int32_t q = 0; q < maskLen; ++q) {
    const uint64_t bit = UINT64_C(1) << q;
    if (mask[q] == '*') bits.stars |= bit;
    if (mask[q] == '?') questions |= bit;
    run = is_wildcard(mask[q]) ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  bits.wild = bits.stars | questions;
  bits.hops = 0;
  for (uint64_t hop = bits.wild; (INT32_C(1) << bits.hops) - 1 < longest; ++bits.hops) {
    bits.hop[bits.hops] = hop;
    hop &= hop >> (INT32_C(1) << bits.hops);
  }
  for (uint64_t& s : bits.step) s = questions;
  for (int32_t q = 0; q < maskLen; ++q) {
    if (is_wildcard(mask[q])) continue;
    const unsigned char f = fold(mask[q]);
    const uint64_t bit = UINT64_C(1) << q;
    bits.step[f] |= bit;
    bits.step[static_cast<unsigned char>(other_case(f))] |= bit;
  }
  bits.accept = maskLen;
  bits.start = take_nothing(bits, 1);
  // A leading star then a literal: until that literal turns up in the line,
  // every byte leads back to `start`.
  bits.skips = maskLen >= 2 && mask[0] == '*' && !is_wildcard(mask[1]);
  bits.lead = bits.skips ? fold(mask[1]) : 0;
}

// The last mask planned. A length of -1 matches no mask.
int32_t lastLen = -1;
char lastMask[kPatternMaxLen];
MaskPlan lastPlan;

}  // namespace

const MaskPlan& mask_plan_for(const char* mask, int32_t maskLen) {
  static const MaskPlan kGeneral = {MaskKind::kGeneral, {}, {}};
  if (maskLen > kPatternMaxLen) return kGeneral;
  const size_t size = static_cast<size_t>(maskLen);
  if (maskLen == lastLen && std::memcmp(mask, lastMask, size) == 0) return lastPlan;
  lastLen = maskLen;
  std::memcpy(lastMask, mask, size);
  char simple[kPatternMaxLen];
  const int32_t simpleLen = simplify(mask, maskLen, simple);
  if (cut_stars(simple, simpleLen, lastPlan.star)) {
    lastPlan.kind = MaskKind::kStars;
  } else if (simpleLen <= kMaxBitMask) {
    lastPlan.kind = MaskKind::kBits;
    make_bits(simple, simpleLen, lastPlan.bits);
  } else {
    lastPlan.kind = MaskKind::kGeneral;
  }
  return lastPlan;
}

}  // namespace quorvendalis
