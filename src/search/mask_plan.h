// SPDX-License-Identifier: Zlib
// A mask compiled for matching. It is first simplified (a run of wildcards
// that holds a `*` is one `*`), then matched without backtracking by one of
// two engines: finding its literal pieces in order when it is made of
// literals and `*`, short pieces and at most a few closing `?`; else finding
// its pieces in order all the same, each by walking the line with the set of
// the piece's positions reached kept as bits, one 64-bit word per 64
// positions.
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

inline bool is_wildcard(char c) { return c == '*' || c == '?'; }

// find_folded compares a piece in full wherever its first and last bytes
// match, which on a line made of those bytes is every place; a walk over the
// line costs the same for any piece, and beats it on such a line from this
// length on.
constexpr int32_t kFindPieceLen = 16;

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

// Positions 0 to 256 of the longest simplified mask: five words.
constexpr int32_t kMaskWords = (kPatternMaxLen + 1 + 63) / 64;

// The stars cut a mask into pieces of literals and `?`; piece k runs from
// position `first` to position `last`, the position of the star after it or
// the mask's end. The first piece is anchored at the line's start, the last
// at its end, the others float in between.
struct MaskPiece {
  int32_t first;
  int32_t last;
  int32_t literals;  // the fewest line bytes it takes
  int32_t leadRun;   // the `?` it starts with
  int32_t leadLen;   // the literals it starts with, up to kFindPieceLen
  bool literal;      // no `?`
  bool shortRuns;    // no two `?` in a row
};

// A mask as sets of positions, bit q for the position before mask byte q; a
// set is `words` words, lowest first, and a piece is matched with the words
// that hold its positions. A `?` that takes nothing leads from a position in
// a run of them to every later one up to the position after the run; `low`,
// `high` and `runs` mark the runs' first positions, the positions after
// them, and both with all between. No bit leads out of a piece: a star's
// position takes no byte and leads nowhere.
struct BitMask {
  int32_t words;
  uint64_t step[256 * kMaskWords];  // for each line byte, `words` apart: the
                                    // positions that take it and move on
  uint64_t low[kMaskWords];
  uint64_t high[kMaskWords];
  uint64_t runs[kMaskWords];
  int32_t pieces;  // stars + 1
  MaskPiece piece[kPatternMaxLen / 2 + 2];
  unsigned char folded[kPatternMaxLen];
};

// kTooLong: more than 256 bytes even when simplified, which pattern entry
// never gives.
enum class MaskKind { kStars, kBits, kTooLong };

struct MaskPlan {
  MaskKind kind;
  StarMask star;
  BitMask bits;
};

// Compiles mask[0..maskLen) into *plan.
void make_mask_plan(const char* mask, int32_t maskLen, MaskPlan* plan);

// 1 when line[0..n) matches the whole mask, else 0.
uint16_t star_mask_match(const StarMask& star, const char* line, int32_t n);
uint16_t bit_mask_match(const BitMask& bits, const char* line, int32_t n);
uint16_t plan_match(const MaskPlan& plan, const char* line, int32_t n);

}  // namespace quorvendalis
