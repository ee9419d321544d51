#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "mask_plan.h"

namespace quorvendalis {

namespace {

// a - b - borrow into *out; the borrow out of the top bit.
inline bool sub_borrow(uint64_t a, uint64_t b, bool borrow, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long difference;
  const bool outBorrow = _subborrow_u64(borrow, a, b, &difference) != 0;
  *out = difference;
  return outBorrow;
#else
  uint64_t less;
  const bool first = __builtin_sub_overflow(a, b, &less);
  const bool second = __builtin_sub_overflow(less, static_cast<uint64_t>(borrow), out);
  return first || second;
#endif
}

// W words of positions. One line byte at a time, all mask positions at once:
// a `?` or an equal literal moves its position on (the top bit of a word into
// the next word), and a `*` keeps its position and so the one after it. Then
// each position newly reached that holds a wildcard lets the ones after it be
// reached too, up to the position after its run of wildcards. With Short,
// every such run is one wildcard and that is one more shift. Else it is one
// subtraction: with the position after each run set, taking each run's first
// position away clears the run's bits from its first up to its lowest reached
// one and sets the bits below; what it leaves unchanged above is what becomes
// reached. No borrow leaves a run, but a run may cross a word, so the borrow
// goes on to the next word. With Skips, while only the leading star and the
// literal after it are reached, no byte but that literal changes anything, so
// the line is searched for it instead of walked.
template <int32_t W, bool Skips, bool Short>
uint16_t walk(const BitMask& bits, const char* line, int32_t n) {
  uint64_t reached[W];
  for (int32_t w = 0; w < W; ++w) reached[w] = bits.start[w];
  const unsigned char lead = bits.lead;
  // The mask's end is its highest position.
  const uint64_t acceptBit = UINT64_C(1) << (bits.accept % 64);
  const bool sure = bits.sure;
  int32_t j = 0;
  if (Skips) {
    j = find_folded(line, 0, n, &lead, 1);
    if (j < 0) j = n;
  }
  for (; j < n; ++j) {
    const uint64_t* step = bits.step + W * static_cast<unsigned char>(line[j]);
    uint64_t movedCarry = 0;
    uint64_t wildCarry = 0;
    bool borrow = false;
    // With Skips, the bits that differ from `start`, which lies in word 0;
    // else all bits.
    uint64_t left = 0;
    for (int32_t w = 0; w < W; ++w) {
      const uint64_t taken = reached[w] & step[w];
      const uint64_t moved = (taken << 1) | movedCarry;
      movedCarry = taken >> 63;
      uint64_t next = (reached[w] & bits.keep[w]) | moved;
      if (Short) {
        const uint64_t wild = moved & bits.wild[w];
        next |= (wild << 1) | wildCarry;
        wildCarry = wild >> 63;
      } else {
        const uint64_t ends = next | bits.high[w];
        uint64_t less;
        borrow = sub_borrow(ends, bits.low[w], borrow, &less);
        next |= bits.runs[w] & ~(less ^ ends);
      }
      reached[w] = next;
      left |= Skips && w == 0 ? next ^ bits.start[0] : next;
    }
    if (left == 0) {
      if (!Skips) return 0;
      const int32_t at = find_folded(line, j + 1, n, &lead, 1);
      if (at < 0) break;
      j = at - 1;
    } else if (sure && (reached[W - 1] & acceptBit) != 0) {
      return 1;
    }
  }
  return (reached[W - 1] & acceptBit) != 0 ? 1 : 0;
}

template <bool Skips, bool Short>
uint16_t walk_words(const BitMask& bits, const char* line, int32_t n) {
  switch (bits.words) {
    case 1:
      return walk<1, Skips, Short>(bits, line, n);
    case 2:
      return walk<2, Skips, Short>(bits, line, n);
    case 3:
      return walk<3, Skips, Short>(bits, line, n);
    case 4:
      return walk<4, Skips, Short>(bits, line, n);
    default:
      return walk<5, Skips, Short>(bits, line, n);
  }
}

}  // namespace

static_assert(kMaskWords == 5, "one walk for each number of words");

uint16_t bit_mask_match(const BitMask& bits, const char* line, int32_t n) {
  if (bits.skips)
    return bits.shortRuns ? walk_words<true, true>(bits, line, n)
                          : walk_words<true, false>(bits, line, n);
  return bits.shortRuns ? walk_words<false, true>(bits, line, n)
                        : walk_words<false, false>(bits, line, n);
}

}  // namespace quorvendalis
