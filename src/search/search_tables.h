// SPDX-License-Identifier: Zlib
// Pieces shared by the exact searches and the benchmark counts: the two shift
// tables, the window comparison and the Karp-Rabin hash steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quorvendalis {

// The stores a table is filled with: 16 bytes on every x86-64, 32 with AVX
// and 64 with AVX-512F. A search that runs once per line spends much of its
// time filling its tables, so each search is built once for each width and
// runs the widest that the processor has.
typedef int32_t Lanes16 __attribute__((vector_size(16)));
typedef int32_t Lanes32 __attribute__((vector_size(32)));
typedef int32_t Lanes64 __attribute__((vector_size(64)));

#if defined(__x86_64__) || defined(__i386__)
#define QUORVENDALIS_WIDE_FILLS 1
// The widest store that this processor and its system run: 64, 32 or 16.
inline int fill_width() {
  if (__builtin_cpu_supports("avx512f")) return 64;
  if (__builtin_cpu_supports("avx")) return 32;
  return 16;
}
#else
#define QUORVENDALIS_WIDE_FILLS 0
inline int fill_width() { return 16; }
#endif

// Runs Search::run<kWidth> for the widest fill this processor has. Each
// width is an instance of its own, built for the instructions its stores
// need; Search is a searcher's type with a static member template run.
#if QUORVENDALIS_WIDE_FILLS
template <typename Search>
[[gnu::target("avx512f")]] int32_t run_filled_64(const char* y, const char* x, int32_t n,
                                                 int32_t m) {
  return Search::template run<64>(y, x, n, m);
}

template <typename Search>
[[gnu::target("avx")]] int32_t run_filled_32(const char* y, const char* x, int32_t n, int32_t m) {
  return Search::template run<32>(y, x, n, m);
}
#endif

template <typename Search>
int32_t run_widest_fill(const char* y, const char* x, int32_t n, int32_t m) {
#if QUORVENDALIS_WIDE_FILLS
  switch (fill_width()) {
    case 64:
      return run_filled_64<Search>(y, x, n, m);
    case 32:
      return run_filled_32<Search>(y, x, n, m);
  }
#endif
  return Search::template run<16>(y, x, n, m);
}

// Sets every entry to v with stores of kWidth bytes, all written out, so that
// no loop test holds back the stores. A width above 16 is for code built for
// a processor that has it.
template <int kWidth>
[[gnu::always_inline]] inline void fill_table(int32_t table[256], int32_t v) {
  using Lanes =
      std::conditional_t<kWidth == 64, Lanes64, std::conditional_t<kWidth == 32, Lanes32, Lanes16>>;
  static_assert(sizeof(Lanes) == kWidth);
  constexpr int kLanes = kWidth / 4;
  Lanes lanes = {};
  lanes += v;
#pragma GCC unroll 64
  for (int c = 0; c < 256; c += kLanes) __builtin_memcpy(table + c, &lanes, sizeof lanes);
}

// A later byte overwrites an earlier one: the shift is to the rightmost copy
// among x[0..m-2], and m for a byte that is not there.
template <int kWidth = 16>
[[gnu::always_inline]] inline void fill_horspool_shifts(const char* x, int32_t m,
                                                        int32_t shift[256]) {
  fill_table<kWidth>(shift, m);
  for (int32_t i = 0; i < m - 1; ++i) shift[static_cast<unsigned char>(x[i])] = m - 1 - i;
}

// Distance from just past the window back to the rightmost copy of a byte in
// the whole pattern, m + 1 for a byte that is not in it.
template <int kWidth = 16>
[[gnu::always_inline]] inline void fill_quick_shifts(const char* x, int32_t m, int32_t shift[256]) {
  fill_table<kWidth>(shift, m + 1);
  for (int32_t i = 0; i < m; ++i) shift[static_cast<unsigned char>(x[i])] = m - i;
}

// Left to right, stopping at the first unequal pair.
inline bool same_bytes(const char* a, const char* b, int32_t k) {
  for (const char* const end = a + k; a != end; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

// The text as unsigned bytes, for table indexes.
inline const unsigned char* bytes_of(const char* p) {
  return reinterpret_cast<const unsigned char*>(p);
}

// The hash takes each byte as its signed value; the arithmetic is unsigned so
// that it wraps modulo 2^32 without undefined behaviour.
inline uint32_t hash_byte(char b) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(b)));
}

// The factor d is 2^(m-1) modulo 2^32, and the roll below drops a byte
// times 2d = 2^m, which modulo 2^32 is 0 from m = 32 on: the power of two,
// capped at 32, which as a shift of a 64-bit value leaves nothing in the low
// 32 bits. A shift takes the place of the multiplication by 2d.
inline int32_t twice_hash_shift(int32_t m) { return m < 32 ? m : 32; }

// The hashes of the pattern and of the text's first window, in one pass.
inline void first_hashes(const char* x, const char* y, int32_t m, uint32_t* hx, uint32_t* hy) {
  uint32_t a = 0;
  uint32_t b = 0;
  for (int32_t i = 0; i < m; ++i) {
    a = 2 * a + hash_byte(x[i]);
    b = 2 * b + hash_byte(y[i]);
  }
  *hx = a;
  *hy = b;
}

// Drops the byte `out` from the front of the window and takes `in` at its
// end: 2 * (h - out * d) + in modulo 2^32, computed as 2 * h + (in - 2d * out).
// The part in parentheses does not depend on h, and working it out in 64
// bits, where it is exact, keeps the compiler from folding it back into the
// chain of rolls, so each roll waits for one addition instead of two.
inline uint32_t hash_roll(uint32_t h, char out, char in, int32_t twiceDShift) {
  const int64_t dropped = static_cast<int64_t>(
      static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(out))) << twiceDShift);
  const int64_t delta = static_cast<signed char>(in) - dropped;
  return 2 * h + static_cast<uint32_t>(delta);
}

}  // namespace quorvendalis
