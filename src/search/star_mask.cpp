// SPDX-License-Identifier: Zlib
#include <bit>
#include <cstdint>

#include "mask_plan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvendalis {

namespace {

// line[0..len) equals the folded piece, byte for byte after folding.
inline bool same_folded(const char* line, const unsigned char* piece, int32_t len) {
  for (int32_t k = 0; k < len; ++k)
    if (fold(line[k]) != piece[k]) return false;
  return true;
}

// Leftmost k in [from, to - len] where the piece matches line[k..k+len); -1 if
// none. Byte at a time: for short stretches, and where SSE2 is missing.
int32_t find_piece_bytes(const char* line, int32_t from, int32_t to, const unsigned char* piece,
                         int32_t len) {
  const unsigned char first = piece[0];
  for (int32_t k = from; k <= to - len; ++k)
    if (fold(line[k]) == first && same_folded(line + k + 1, piece + 1, len - 1)) return k;
  return -1;
}

#if defined(__SSE2__)

// The starts k..k+15 whose first byte matches `head` and whose byte under the
// piece's last one matches `tail`, as bits; each needle holds a folded byte
// in its first half and its other case in its second.
struct Needles {
  __m128i head1, head2, tail1, tail2;
};

inline uint32_t candidates(const char* line, int32_t k, int32_t len, const Needles& n) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + k + len - 1));
  const __m128i heads = _mm_or_si128(_mm_cmpeq_epi8(a, n.head1), _mm_cmpeq_epi8(a, n.head2));
  const __m128i tails = _mm_or_si128(_mm_cmpeq_epi8(b, n.tail1), _mm_cmpeq_epi8(b, n.tail2));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(heads, tails)));
}

// The first candidate start of `bits` (counted from k) whose middle bytes match
// too, or -1.
inline int32_t first_match(const char* line, int32_t k, uint32_t bits, const unsigned char* piece,
                           int32_t len) {
  for (; bits != 0; bits &= bits - 1) {
    const int32_t at = k + std::countr_zero(bits);
    if (len <= 2 || same_folded(line + at + 1, piece + 1, len - 2)) return at;
  }
  return -1;
}

#endif

// The mask without its closing `?` against the whole of line[0..n): the first
// piece at the start, the last at the end, each middle piece at its leftmost
// place after the one before. Taking the leftmost place never loses a match,
// since a `*` on either side takes up whatever is skipped.
bool pieces_match(const StarMask& star, const char* line, int32_t n) {
  const unsigned char* const folded = star.folded;
  const int32_t headLen = star.len[0];
  if (star.pieces == 1) return n == headLen && same_folded(line, folded, headLen);
  const int32_t lastPiece = star.pieces - 1;
  const int32_t tailLen = star.len[lastPiece];
  if (headLen + tailLen > n) return false;
  if (!same_folded(line, folded, headLen)) return false;
  const int32_t limit = n - tailLen;
  if (!same_folded(line + limit, folded + star.start[lastPiece], tailLen)) return false;
  int32_t at = headLen;
  for (int32_t k = 1; k < lastPiece; ++k) {
    const int32_t len = star.len[k];
    if (len == 0) continue;
    const int32_t found = find_folded(line, at, limit, folded + star.start[k], len);
    if (found < 0) return false;
    at = found + len;
  }
  return true;
}

}  // namespace

#if defined(__SSE2__)

// Sixteen starts at a time, and only candidates are compared in full. No load
// reaches past line[to - 1].
int32_t find_folded(const char* line, int32_t from, int32_t to, const unsigned char* piece,
                    int32_t len) {
  const int32_t last = to - len;  // the last start that fits
  if (last - from < 15) return find_piece_bytes(line, from, to, piece, len);
  const Needles needles = {
      _mm_set1_epi8(static_cast<char>(piece[0])), _mm_set1_epi8(other_case(piece[0])),
      _mm_set1_epi8(static_cast<char>(piece[len - 1])), _mm_set1_epi8(other_case(piece[len - 1]))};
  int32_t k = from;
  for (; k <= last - 15; k += 16) {
    const int32_t at = first_match(line, k, candidates(line, k, len, needles), piece, len);
    if (at >= 0) return at;
  }
  if (k > last) return -1;
  // The starts left over: one more block that ends at the last start, less
  // the starts already searched.
  const int32_t base = last - 15;
  const uint32_t bits = candidates(line, base, len, needles) & (~UINT32_C(0) << (k - base));
  return first_match(line, base, bits, piece, len);
}

#else

int32_t find_folded(const char* line, int32_t from, int32_t to, const unsigned char* piece,
                    int32_t len) {
  return find_piece_bytes(line, from, to, piece, len);
}

#endif

// Each closing `?` takes one line byte or none, so together they take the
// last r bytes for some r from 0 to their number.
uint16_t star_mask_match(const StarMask& star, const char* line, int32_t n) {
  for (int32_t r = 0; r <= star.questions && r <= n; ++r)
    if (pieces_match(star, line, n - r)) return 1;
  return 0;
}

}  // namespace quorvendalis
