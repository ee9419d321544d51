// Number text with digit grouping, and the fixed pieces of the hit files.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quorvendalis {

// Caller-owned number buffer: 26 text characters and the NUL at position 26.
constexpr int kNumberBufferSize = 27;

// Grouped form ("1,234"), right-aligned ending at position 25; returns its
// first character, or nullptr for a radix outside 10 to 36 (nothing written).
char* _ui64toaVORPcomma(uint64_t value, char* buffer, uint32_t radix);

// Zero-padded form, twenty digits with commas; returns the buffer's start, or
// nullptr for a radix outside 10 to 36 (nothing written).
char* _ui64toaVORPzerocomma(uint64_t value, char* buffer, uint32_t radix);

// Offsets into the zero-padded form: the low nine and the low six digits.
constexpr int kNineDigitsOffset = 15;
constexpr int kSixDigitsOffset = 19;

// Hit file N (1 to 4) is named kHitFileNames[N - 1].
extern const char* const kHitFileNames[4];

// Writes the 407-byte header, piece by piece; returns false if a write failed.
bool write_hit_file_header(FILE* f);

// Writes the 27-byte footer, piece by piece; returns false if a write failed.
bool write_hit_file_footer(FILE* f);

}  // namespace quorvendalis
