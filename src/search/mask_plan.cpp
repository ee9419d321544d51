// SPDX-License-Identifier: Zlib
#include "mask_plan.h"

#include <cstdint>
#include <cstring>

#include "search.h"

namespace quorvendalis {

namespace {

// A run of wildcards that holds a `*` matches any run of line bytes, as one
// `*` does; runs of `?` alone stay. Returns the new length, or -1 when it is
// more than out's kPatternMaxLen bytes.
int32_t simplify(const char* mask, int32_t maskLen, char* out) {
  int32_t n = 0;
  for (int32_t k = 0; k < maskLen;) {
    if (!is_wildcard(mask[k])) {
      if (n == kPatternMaxLen) return -1;
      out[n++] = mask[k++];
      continue;
    }
    const int32_t runStart = k;
    bool star = false;
    for (; k < maskLen && is_wildcard(mask[k]); ++k) star = star || mask[k] == '*';
    const int32_t take = star ? 1 : k - runStart;
    if (take > kPatternMaxLen - n) return -1;
    std::memset(out + n, star ? '*' : '?', static_cast<size_t>(take));
    n += take;
  }
  return n;
}

// The closing `?` are tried one count after the other, each a search of the
// whole line; beyond a few of them the walk is faster.
constexpr int32_t kStarQuestions = 3;

// False when the mask has a `?` other than its closing ones, or too many of
// those, or a floating piece that is too long.
bool cut_stars(const char* mask, int32_t maskLen, StarMask& star) {
  int32_t end = maskLen;
  while (end > 0 && mask[end - 1] == '?') --end;
  star.questions = maskLen - end;
  if (star.questions > kStarQuestions) return false;
  star.pieces = 0;
  int32_t pieceStart = 0;
  for (int32_t k = 0; k < end; ++k) {
    const char c = mask[k];
    if (c == '?') return false;
    if (c == '*') {
      if (star.pieces > 0 && k - pieceStart > kFindPieceLen) return false;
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

inline void set_bit(uint64_t* set, int32_t q) { set[q / 64] |= UINT64_C(1) << (q % 64); }

void make_bits(const char* mask, int32_t maskLen, BitMask& bits) {
  const int32_t words = (maskLen + 1 + 63) / 64;
  bits.words = words;
  uint64_t questions[kMaskWords] = {};
  for (int32_t w = 0; w < kMaskWords; ++w) bits.low[w] = bits.high[w] = bits.runs[w] = 0;
  for (int32_t q = 0; q < maskLen; ++q) {
    if (mask[q] == '?') set_bit(questions, q);
    bits.folded[q] = fold(mask[q]);
  }
  bits.pieces = 0;
  MaskPiece* piece = &bits.piece[0];
  *piece = {0, 0, 0, 0, 0, true, true};
  for (int32_t q = 0; q <= maskLen;) {
    if (q == maskLen || mask[q] == '*') {
      piece->last = q;
      ++bits.pieces;
      if (q == maskLen) break;
      ++q;
      *++piece = {q, q, 0, 0, 0, true, true};
    } else if (mask[q] == '?') {
      set_bit(bits.low, q);
      const int32_t runStart = q;
      for (; q < maskLen && mask[q] == '?'; ++q) set_bit(bits.runs, q);
      set_bit(bits.runs, q);
      set_bit(bits.high, q);
      if (runStart == piece->first) piece->leadRun = q - runStart;
      piece->literal = false;
      if (q - runStart > 1) piece->shortRuns = false;
    } else {
      if (piece->leadLen == q - piece->first && piece->leadLen < kFindPieceLen) ++piece->leadLen;
      ++piece->literals;
      ++q;
    }
  }
  for (int32_t c = 0; c < 256; ++c)
    for (int32_t w = 0; w < words; ++w) bits.step[c * words + w] = questions[w];
  for (int32_t q = 0; q < maskLen; ++q) {
    if (is_wildcard(mask[q])) continue;
    const unsigned char f = bits.folded[q];
    set_bit(bits.step + f * words, q);
    set_bit(bits.step + static_cast<unsigned char>(other_case(f)) * words, q);
  }
}

}  // namespace

// The one place where an engine is chosen.
void make_mask_plan(const char* mask, int32_t maskLen, MaskPlan* plan) {
  char simple[kPatternMaxLen];
  const int32_t simpleLen = simplify(mask, maskLen, simple);
  if (simpleLen < 0) {
    plan->kind = MaskKind::kTooLong;
  } else if (cut_stars(simple, simpleLen, plan->star)) {
    plan->kind = MaskKind::kStars;
  } else {
    plan->kind = MaskKind::kBits;
    make_bits(simple, simpleLen, plan->bits);
  }
}

void begin_mask_plan(ScanState* s, const char* mask, int32_t maskLen) {
  make_mask_plan(mask, maskLen, &s->plan);
  s->planMask = mask;
  s->planMaskLen = maskLen;
}

void end_mask_plan(ScanState* s) { s->planMask = nullptr; }

}  // namespace quorvendalis
