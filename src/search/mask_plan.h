// The wildcard matcher's fast paths. A mask is first simplified (a run of
// wildcards that holds a `*` is one `*`), then decided without backtracking:
// by finding its literal pieces in order when it is made of literals and `*`
// and at most a closing run of `?`, or else by walking the line once with the
// set of mask positions reached, kept as bits, when it has at most 63 bytes.
// Longer masks with a `?` inside are left to the general matcher.
#pragma once

#include <cstdint>

#include "quorvendalis/run_state.h"

namespace quorvendalis {

// Only the 26 ASCII letters fold; every byte from 0x80 up stays itself.
struct FoldTable {
  unsigned char of[256];
};

constexpr FoldTable make_fold_table() {
  FoldTable table{};
  for (int c = 0; c < 256; ++c)
    table.of[c] =
        c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 0x20) : static_cast<unsigned char>(c);
  return table;
}

inline constexpr FoldTable kFold = make_fold_table();

inline unsigned char fold(char c) { return kFold.of[static_cast<unsigned char>(c)]; }

// The line byte that a folded mask byte matches besides itself: its lower
// case for a letter, itself for anything else.
inline char other_case(unsigned char f) {
  return static_cast<char>(f >= 'A' && f <= 'Z' ? f + 0x20 : f);
}

// Leftmost k in [from, to - len] where the folded piece matches
// line[k..k+len) after folding, or -1; reads nothing outside [from, to).
int32_t find_folded(const char* line, int32_t from, int32_t to, const unsigned char* piece,
                    int32_t len);

// A mask cut at its stars. Piece k is folded[start[k] .. start[k] + len[k]);
// the first piece is anchored at the line's start, the last at its end (less
// what the closing `?` take), the others float in between.
struct StarMask {
  int32_t pieces;     // stars + 1
  int32_t questions;  // the `?` that close the mask
  int32_t start[kPatternMaxLen + 1];
  int32_t len[kPatternMaxLen + 1];
  unsigned char folded[kPatternMaxLen];
};

// A mask of up to 63 bytes as sets of positions, bit q for the position
// before mask byte q and bit `accept` for the mask's end.
struct BitMask {
  uint64_t step[256];  // for each line byte: the positions that take it and move on
  uint64_t stars;      // take any byte and stay
  uint64_t wild;       // may take nothing: `*` and `?`
  uint64_t start;      // reached before the first line byte
  // Taking nothing, in doubling hops: after hop k a position has moved on by
  // up to 2^(k+1) - 1 through wildcards, and `hops` of them cover the
  // longest run of wildcards. hop[k] holds the positions that start 2^k
  // wildcards in a row.
  uint64_t hop[6];
  int32_t hops;
  int32_t accept;
  bool skips;          // from `start`, only `lead` moves on
  unsigned char lead;  // folded
};

// The positions reached from `reached` when wildcards take nothing.
inline uint64_t take_nothing(const BitMask& bits, uint64_t reached) {
  for (int32_t k = 0; k < bits.hops; ++k) reached |= (reached & bits.hop[k]) << (1 << k);
  return reached;
}

enum class MaskKind { kGeneral, kStars, kBits };

struct MaskPlan {
  MaskKind kind;
  StarMask star;
  BitMask bits;
};

// The plan for mask[0..maskLen), remembered from the last call with the same
// bytes; the line scanner asks with the same mask for every line.
const MaskPlan& mask_plan_for(const char* mask, int32_t maskLen);

// 1 when line[0..n) matches the whole mask, else 0.
uint16_t star_mask_match(const StarMask& star, const char* line, int32_t n);
uint16_t bit_mask_match(const BitMask& bits, const char* line, int32_t n);

}  // namespace quorvendalis
