// Pieces shared by the exact searches and the benchmark counts: the two shift
// tables and the Karp-Rabin hash steps.
#pragma once

#include <cstdint>

namespace quorvendalis {

// A later byte overwrites an earlier one: the shift is to the rightmost copy
// among x[0..m-2], and m for a byte that is not there.
inline void fill_horspool_shifts(const char* x, int32_t m, int32_t shift[256]) {
  for (int c = 0; c < 256; ++c) shift[c] = m;
  for (int32_t i = 0; i < m - 1; ++i)
    shift[static_cast<unsigned char>(x[i])] = m - 1 - i;
}

// Distance from just past the window back to the rightmost copy of a byte in
// the whole pattern, m + 1 for a byte that is not in it.
inline void fill_quick_shifts(const char* x, int32_t m, int32_t shift[256]) {
  for (int c = 0; c < 256; ++c) shift[c] = m + 1;
  for (int32_t i = 0; i < m; ++i)
    shift[static_cast<unsigned char>(x[i])] = m - i;
}

// Left to right, stopping at the first unequal pair.
inline bool same_bytes(const char* a, const char* b, int32_t k) {
  for (int32_t i = 0; i < k; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The hash takes each byte as its signed value; the arithmetic is unsigned so
// that it wraps modulo 2^32 without undefined behaviour.
inline uint32_t hash_byte(char b) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)));
}

// 2^(m-1) modulo 2^32: 0 once the shift would reach 32 bits.
inline uint32_t hash_factor(int32_t m) {
  return m - 1 < 32 ? UINT32_C(1) << (m - 1) : 0;
}

inline uint32_t hash_run(const char* p, int32_t m) {
  uint32_t h = 0;
  for (int32_t i = 0; i < m; ++i) h = 2 * h + hash_byte(p[i]);
  return h;
}

// Drops the byte `out` from the front of the window and takes `in` at its end.
inline uint32_t hash_roll(uint32_t h, char out, char in, uint32_t d) {
  return 2 * (h - hash_byte(out) * d) + hash_byte(in);
}

}  // namespace quorvendalis
