// SPDX-License-Identifier: Zlib
#include <algorithm>
#include <cstdint>

#include "mask_plan.h"

namespace quorvendalis {

namespace {

// d -= s, both numbers of W words, lowest first. The borrows run through
// the carry flag: kept in a register between words instead, each would wait
// for the one before for three instructions, not one.
template <int32_t W>
inline void subtract(uint64_t* d, const uint64_t* s) {
#if defined(__x86_64__)
  if constexpr (W == 1) {
    d[0] -= s[0];
  } else if constexpr (W == 2) {
    asm("subq %2, %0\n\tsbbq %3, %1" : "+r"(d[0]), "+r"(d[1]) : "m"(s[0]), "m"(s[1]) : "cc");
  } else if constexpr (W == 3) {
    asm("subq %3, %0\n\tsbbq %4, %1\n\tsbbq %5, %2"
        : "+r"(d[0]), "+r"(d[1]), "+r"(d[2])
        : "m"(s[0]), "m"(s[1]), "m"(s[2])
        : "cc");
  } else if constexpr (W == 4) {
    asm("subq %4, %0\n\tsbbq %5, %1\n\tsbbq %6, %2\n\tsbbq %7, %3"
        : "+r"(d[0]), "+r"(d[1]), "+r"(d[2]), "+r"(d[3])
        : "m"(s[0]), "m"(s[1]), "m"(s[2]), "m"(s[3])
        : "cc");
  } else {
    static_assert(W == 5, "at most five words");
    asm("subq %5, %0\n\tsbbq %6, %1\n\tsbbq %7, %2\n\tsbbq %8, %3\n\tsbbq %9, %4"
        : "+r"(d[0]), "+r"(d[1]), "+r"(d[2]), "+r"(d[3]), "+r"(d[4])
        : "m"(s[0]), "m"(s[1]), "m"(s[2]), "m"(s[3]), "m"(s[4])
        : "cc");
  }
#else
  bool borrow = false;
  for (int32_t w = 0; w < W; ++w) {
    uint64_t less;
    const bool first = __builtin_sub_overflow(d[w], s[w], &less);
    const bool second = __builtin_sub_overflow(less, static_cast<uint64_t>(borrow), &d[w]);
    borrow = first || second;
  }
#endif
}

// Walks line[from..to) with the W words that hold the piece's positions,
// from its first position, reached again before every byte when Sticky: the
// piece may then start anywhere. Returns the end of the shortest stretch
// that takes the piece to its last position when firstEnd, else `to` when
// the walk ends there; -1 when there is none.
//
// One line byte at a time, all positions at once: a `?` or an equal literal
// moves its position on (the top bit of a word into the next word). Then
// each position newly reached in a run of `?` lets the later ones of the run
// be reached too, up to the position after it. With Short, every run is one
// `?` and that is one more shift. Else it is one subtraction: with the
// position after each run set, taking each run's first position away clears
// the run's bits from its first up to its lowest reached one and sets the
// bits below; what it leaves unchanged above is what becomes reached. No
// borrow leaves a run, but a run may cross a word, so the borrow goes on to
// the next word. When Sticky the piece starts with literals, and while only
// the first position is reached the line is searched for the next place
// where they are, the first place where the piece can start, instead of
// walked.
template <int32_t W, bool Short, bool Sticky>
int32_t walk(const BitMask& bits, const MaskPiece& piece, const char* line, int32_t from,
             int32_t to, bool firstEnd) {
  const int32_t base = piece.first / 64;
  const int32_t stride = bits.words;
  const uint64_t* const steps = bits.step + base;
  const uint64_t* const low = bits.low + base;
  const uint64_t* const high = bits.high + base;
  const uint64_t* const runs = bits.runs + base;
  uint64_t start[W] = {};
  for (int32_t q = piece.first; q <= piece.first + piece.leadRun; ++q)
    start[q / 64 - base] |= UINT64_C(1) << (q % 64);
  uint64_t reached[W];
  for (int32_t w = 0; w < W; ++w) reached[w] = start[w];
  // The last position is the highest, in the top word.
  const uint64_t acceptBit = UINT64_C(1) << (piece.last % 64);
  if (firstEnd && (reached[W - 1] & acceptBit) != 0) return from;
  const unsigned char* const lead = bits.folded + piece.first;
  int32_t j = from;
  if (Sticky) {
    j = find_folded(line, from, to, lead, piece.leadLen);
    if (j < 0) return -1;
  }
  for (; j < to; ++j) {
    const uint64_t* const step = steps + stride * static_cast<unsigned char>(line[j]);
    uint64_t movedCarry = 0;
    uint64_t runCarry = 0;
    uint64_t ends[W];
    uint64_t less[W];
    for (int32_t w = 0; w < W; ++w) {
      const uint64_t taken = reached[w] & step[w];
      const uint64_t moved = (taken << 1) | movedCarry;
      movedCarry = taken >> 63;
      uint64_t next = Sticky ? moved | start[w] : moved;
      if (Short) {
        const uint64_t run = moved & low[w];
        next |= (run << 1) | runCarry;
        runCarry = run >> 63;
      } else {
        ends[w] = less[w] = next | high[w];
      }
      reached[w] = next;
    }
    if (!Short) {
      subtract<W>(less, low);
      for (int32_t w = 0; w < W; ++w) reached[w] |= runs[w] & ~(less[w] ^ ends[w]);
    }
    // With Sticky, the bits that differ from `start`; else all bits.
    uint64_t left = 0;
    for (int32_t w = 0; w < W; ++w) left |= Sticky ? reached[w] ^ start[w] : reached[w];
    if (firstEnd && (reached[W - 1] & acceptBit) != 0) return j + 1;
    if (left == 0) {
      if (!Sticky) return -1;
      const int32_t at = find_folded(line, j + 1, to, lead, piece.leadLen);
      if (at < 0) return -1;
      j = at - 1;
    }
  }
  return (reached[W - 1] & acceptBit) != 0 ? to : -1;
}

template <bool Short, bool Sticky>
int32_t walk_words(const BitMask& bits, const MaskPiece& piece, const char* line, int32_t from,
                   int32_t to, bool firstEnd) {
  switch (piece.last / 64 - piece.first / 64 + 1) {
    case 1:
      return walk<1, Short, Sticky>(bits, piece, line, from, to, firstEnd);
    case 2:
      return walk<2, Short, Sticky>(bits, piece, line, from, to, firstEnd);
    case 3:
      return walk<3, Short, Sticky>(bits, piece, line, from, to, firstEnd);
    case 4:
      return walk<4, Short, Sticky>(bits, piece, line, from, to, firstEnd);
    default:
      return walk<5, Short, Sticky>(bits, piece, line, from, to, firstEnd);
  }
}

int32_t walk_piece(const BitMask& bits, const MaskPiece& piece, const char* line, int32_t from,
                   int32_t to, bool sticky, bool firstEnd) {
  if (sticky)
    return piece.shortRuns ? walk_words<true, true>(bits, piece, line, from, to, firstEnd)
                           : walk_words<false, true>(bits, piece, line, from, to, firstEnd);
  return piece.shortRuns ? walk_words<true, false>(bits, piece, line, from, to, firstEnd)
                         : walk_words<false, false>(bits, piece, line, from, to, firstEnd);
}

}  // namespace

static_assert(kMaskWords == 5, "one walk for each number of words");

// The first piece at the line's start, ending as early as it can; each
// middle piece at the earliest end after the one before; the last piece
// where it ends the line. Taking the earliest end never loses a match, since
// the star after a piece takes up whatever the next piece leaves. No piece
// takes more line bytes than it has positions, so the first and the last
// are walked over no more than that, and before the middle ones, which may
// take the whole line.
uint16_t bit_mask_match(const BitMask& bits, const char* line, int32_t n) {
  const MaskPiece& head = bits.piece[0];
  if (bits.pieces == 1) {
    if (n < head.literals || n > head.last - head.first) return 0;
    return walk_piece(bits, head, line, 0, n, false, false) == n ? 1 : 0;
  }
  const MaskPiece& tail = bits.piece[bits.pieces - 1];
  if (head.literals + tail.literals > n) return 0;
  int32_t at = 0;
  if (head.last > head.first) {
    at = walk_piece(bits, head, line, 0, std::min(n, head.last - head.first), false, true);
    if (at < 0) return 0;
  }
  const int32_t tailFrom = std::max(0, n - (tail.last - tail.first));
  if (tail.last > tail.first && walk_piece(bits, tail, line, tailFrom, n, true, false) < 0)
    return 0;
  const int32_t limit = n - tail.literals;
  for (int32_t k = 1; k < bits.pieces - 1; ++k) {
    const MaskPiece& piece = bits.piece[k];
    const int32_t len = piece.last - piece.first;
    if (piece.literal && len <= kFindPieceLen) {
      const int32_t found = find_folded(line, at, limit, bits.folded + piece.first, len);
      if (found < 0) return 0;
      at = found + len;
    } else {
      at = walk_piece(bits, piece, line, at, limit, true, true);
      if (at < 0) return 0;
    }
  }
  // The walk above from tailFrom answers for a tail that starts anywhere
  // after the pieces before it.
  if (tail.last == tail.first || at <= tailFrom) return 1;
  return walk_piece(bits, tail, line, at, n, true, false) == n ? 1 : 0;
}

}  // namespace quorvendalis
