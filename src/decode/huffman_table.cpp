// SPDX-License-Identifier: Zlib
// Huffman tables of the stream check, built from a code's lengths.
#include <cstring>

#include "gzip_check.h"

namespace quorvendalis {

namespace {

// Lookup bits of each table: a code-length codeword has at most 7 bits. The
// walk of a block looks up both of its codes with one mask.
constexpr int32_t kLitLenFastBits = kHuffmanFastBits;
constexpr int32_t kDistanceFastBits = kHuffmanFastBits;
constexpr int32_t kCodeLengthFastBits = 7;

constexpr uint32_t run_entry(uint32_t used, uint32_t text, uint32_t lookup) {
  return kEntryRun | used | lookup << kEntryLookupShift | text << 16;
}

constexpr uint32_t lookup_bits(uint32_t entry) {
  return (entry & kEntryLookupMask) >> kEntryLookupShift;
}

// The low len bits of code in the opposite order.
inline uint32_t reverse_bits(uint32_t code, int32_t len) {
  code = ((code & 0x5555u) << 1) | ((code >> 1) & 0x5555u);
  code = ((code & 0x3333u) << 2) | ((code >> 2) & 0x3333u);
  code = ((code & 0x0f0fu) << 4) | ((code >> 4) & 0x0f0fu);
  code = ((code & 0x00ffu) << 8) | ((code >> 8) & 0x00ffu);
  return code >> (16 - len);
}

// The entry of one symbol with a codeword of len bits; for a length, that of
// its extra bits all being 0.
uint32_t symbol_entry(int32_t kind, int32_t sym, int32_t len, int32_t fastBits) {
  uint32_t used = static_cast<uint32_t>(len);
  if (kind == kCodeLengthTable) return run_entry(used, static_cast<uint32_t>(sym), used);
  if (kind == kDistanceTable)
    return sym < 30 ? run_entry(used + kDistanceExtra[sym], 0, used) : kEntryInvalid;
  if (sym < 256) return run_entry(used, 1, used);
  if (sym == 256) return kEntryEndOfBlock | used;
  if (sym > 285) return kEntryInvalid;
  int32_t code = sym - 257;
  int32_t extra = kLengthExtra[code];
  if (len + extra > fastBits) return kEntryLaterLength | used | static_cast<uint32_t>(code) << 16;
  used += static_cast<uint32_t>(extra);
  return run_entry(used, kLengthBase[code], used) | kEntryThenDistance;
}

}  // namespace

CodeShape build_huffman_table(HuffmanTable* t, int32_t kind, const uint8_t* lengths, int32_t n,
                              const HuffmanTable* dist) {
  int32_t fastBits = kind == kLitLenTable     ? kLitLenFastBits
                     : kind == kDistanceTable ? kDistanceFastBits
                                              : kCodeLengthFastBits;
  uint32_t size = 1u << fastBits;
  t->mask = size - 1;
  std::memset(t->count, 0, sizeof t->count);
  for (int32_t i = 0; i < n; ++i) ++t->count[lengths[i]];
  t->count[0] = 0;
  int32_t left = 1;
  for (int32_t len = 1; len <= 15; ++len) {
    left = left * 2 - t->count[len];
    if (left < 0) return kOversubscribed;
  }
  int32_t offset[16];
  offset[1] = 0;
  for (int32_t len = 1; len < 15; ++len) offset[len + 1] = offset[len] + t->count[len];
  for (int32_t i = 0; i < n; ++i)
    if (lengths[i] != 0) t->symbol[offset[lengths[i]]++] = static_cast<uint16_t>(i);

  // One symbol per entry first.
  uint32_t* single = t->fast;
  // A complete code leaves no entry unwritten.
  if (left != 0)
    for (uint32_t i = 0; i < size; ++i) single[i] = kEntryInvalid;
  uint32_t code = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= 15; ++len) {
    for (int32_t j = 0; j < t->count[len]; ++j, ++k, ++code) {
      // The stream holds a codeword's first bit lowest, so the table is
      // indexed by the codeword reversed.
      uint32_t reversed = reverse_bits(code, len);
      if (len > fastBits) {
        single[reversed & t->mask] = kEntryLongCode;
        continue;
      }
      uint32_t entry = symbol_entry(kind, t->symbol[k], len, fastBits);
      uint32_t step = 1u << len;
      int32_t extra = kind == kLitLenTable && t->symbol[k] > 256 && t->symbol[k] <= 285
                          ? kLengthExtra[t->symbol[k] - 257]
                          : 0;
      if ((entry & kEntryThenDistance) != 0 && extra > 0) {
        // The extra bits after the codeword are part of the index.
        uint32_t extraMask = (1u << extra) - 1;
        for (uint32_t i = reversed; i < size; i += step)
          single[i] = entry + (((i >> len) & extraMask) << 16);
      } else {
        for (uint32_t i = reversed; i < size; i += step) single[i] = entry;
      }
    }
    code <<= 1;
  }
  if (kind == kLitLenTable) {
    // Then a literal takes along the run of the bits after it, when that
    // run's codewords lie within the lookup bits too; the entry for those
    // bits, i >> used, is below i and so already holds its own run. And a
    // run that ends in a length takes its distance along when the lookup
    // bits hold the distance's codeword: the entry for the bits after the
    // length, i >> used, is then that of every word with these bits. A
    // distance's extra bits are counted, not looked up, and a step stays
    // within the 24 bits that a distance step may take.
    const uint32_t room = static_cast<uint32_t>(fastBits);
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t entry = single[i];
      const uint32_t used = entry & kEntryUsedMask;
      if (entry == run_entry(used, 1, used)) {
        const uint32_t next = single[i >> used];
        if ((next & kEntryKindMask) == kEntryRun && used + lookup_bits(next) <= room)
          entry = next + run_entry(used, 1, used);
      }
      if (dist != nullptr &&
          (entry & (kEntryKindMask | kEntryThenDistance)) == kEntryThenDistance) {
        const uint32_t taken = lookup_bits(entry);
        const uint32_t next = dist->fast[i >> taken];
        if ((next & kEntryKindMask) == kEntryRun && taken + lookup_bits(next) <= room)
          entry = entry - kEntryThenDistance + (next & (kEntryUsedMask | kEntryLookupMask));
      }
      single[i] = entry;
    }
  }
  return left == 0 ? kComplete : kIncomplete;
}

int32_t long_code_symbol(const HuffmanTable* t, uint64_t bits, int32_t* len) {
  int32_t code = 0, first = 0, index = 0;
  for (*len = 1; *len <= 15; ++*len) {
    code |= static_cast<int32_t>((bits >> (*len - 1)) & 1);
    int32_t count = t->count[*len];
    if (code - first < count) return t->symbol[index + code - first];
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return -1;
}

namespace {

struct FixedTables {
  HuffmanTable lit;
  HuffmanTable dist;
};

FixedTables make_fixed_tables() {
  FixedTables tables;
  uint8_t lengths[288];
  for (int32_t i = 0; i < 32; ++i) lengths[i] = 5;
  build_huffman_table(&tables.dist, kDistanceTable, lengths, 32);
  for (int32_t i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  build_huffman_table(&tables.lit, kLitLenTable, lengths, 288, &tables.dist);
  return tables;
}

const FixedTables* fixed_tables() {
  static const FixedTables tables = make_fixed_tables();
  return &tables;
}

}  // namespace

const HuffmanTable* fixed_lit_table() { return &fixed_tables()->lit; }

const HuffmanTable* fixed_distance_table() { return &fixed_tables()->dist; }

}  // namespace quorvendalis
