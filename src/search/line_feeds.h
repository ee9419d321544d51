// SPDX-License-Identifier: Zlib
// Finding the line feeds of a text in blocks of 64 bytes, for the line
// scanner: a block's line feeds become the bits of one word, and each line
// then costs a few instructions on that word instead of a call of memchr,
// which for short lines is mostly its fixed cost.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvendalis {

// The line feeds of the block t[base..limit), at most 64 bytes, as bits
// counted from base.
struct LineFeeds {
  const char* t;
  int32_t base;
  int32_t limit;
  uint64_t bits;
};

inline void start_line_feeds(LineFeeds* f, const char* t) {
  f->t = t;
  f->base = 0;
  f->limit = 0;
  f->bits = 0;
}

// The line feeds of p[0..n), n at most 64, as bits. Nothing at or past p[n]
// is read: the decoder may be writing there.
inline uint64_t line_feed_bits(const char* p, int32_t n) {
  uint64_t bits = 0;
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  auto block = [&](int32_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<uint64_t>(
        static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lineFeed))));
  };
  if (n == 64) return block(0) | block(16) << 16 | block(32) << 32 | block(48) << 48;
  for (; k + 16 <= n; k += 16) bits |= block(k) << k;
#endif
  for (; k < n; ++k)
    if (p[k] == '\n') bits |= uint64_t{1} << k;
  return bits;
}

// The first line feed in t[from..known), or -1. One finder serves one
// known: from never goes back and known never changes between its calls.
inline int32_t next_line_feed(LineFeeds* f, int32_t from, int32_t known) {
  assert(from >= f->base);
  for (;;) {
    if (from < f->limit) {
      const uint64_t ahead = f->bits & (~uint64_t{0} << (from - f->base));
      if (ahead != 0) return f->base + std::countr_zero(ahead);
      from = f->limit;
    }
    if (from >= known) return -1;
    const int32_t n = known - from < 64 ? known - from : 64;
    f->base = from;
    f->limit = from + n;
    f->bits = line_feed_bits(f->t + from, n);
  }
}

}  // namespace quorvendalis
