// SPDX-License-Identifier: Zlib
// Deflate blocks as the stream check walks them: block headers checked as
// strictly as zlib checks them, and Huffman-coded symbols taken without
// producing the text they stand for, only counting it.
#include <cstring>

#include "gzip_check.h"

namespace quorvendalis {

namespace {

// The order in which a dynamic block lists the code-length code's lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads a dynamic block's code descriptions and builds its tables. zlib
// refuses any code that is over-subscribed or incomplete, except a distance
// code of no codewords or of a single one-bit codeword.
bool read_dynamic_header(GzipCheck* check, BitReader* r) {
  uint32_t head = 0;
  if (!take(r, 14, &head)) return false;
  int32_t nlen = static_cast<int32_t>(head & 31) + 257;
  int32_t ndist = static_cast<int32_t>((head >> 5) & 31) + 1;
  int32_t ncode = static_cast<int32_t>(head >> 10) + 4;
  if (nlen > 286 || ndist > 30) return false;

  uint8_t lengths[286 + 30];
  std::memset(lengths, 0, 19);
  for (int32_t i = 0; i < ncode; ++i) {
    refill(r);
    uint32_t len = 0;
    if (!take(r, 3, &len)) return false;
    lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(len);
  }
  if (build_huffman_table(&check->codeLengths, kCodeLengthTable, lengths, 19) != kComplete)
    return false;

  int32_t total = nlen + ndist;
  for (int32_t i = 0; i < total;) {
    refill(r);
    uint32_t entry = check->codeLengths.fast[r->bits & check->codeLengths.mask];
    uint32_t unused = 0;
    if ((entry & kEntryKindMask) != kEntryRun ||
        !take(r, static_cast<int32_t>(entry & kEntryUsedMask), &unused))
      return false;
    int32_t sym = static_cast<int32_t>(entry >> 16);
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint32_t extra = 0;
    uint8_t value = 0;
    int32_t repeat = 0;
    if (sym == 16) {
      if (i == 0 || !take(r, 2, &extra)) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int32_t>(extra);
    } else if (sym == 17) {
      if (!take(r, 3, &extra)) return false;
      repeat = 3 + static_cast<int32_t>(extra);
    } else {
      if (!take(r, 7, &extra)) return false;
      repeat = 11 + static_cast<int32_t>(extra);
    }
    if (repeat > total - i) return false;
    std::memset(lengths + i, value, static_cast<size_t>(repeat));
    i += repeat;
  }
  if (lengths[256] == 0) return false;
  // The distances first: the literal/length table takes them in.
  CodeShape shape = build_huffman_table(&check->dynamicDist, kDistanceTable, lengths + nlen, ndist);
  if (shape == kOversubscribed) return false;
  if (shape == kIncomplete) {
    int32_t used = 0;
    for (int32_t len = 1; len <= 15; ++len) used += check->dynamicDist.count[len];
    if (used > 1 || check->dynamicDist.count[1] != used) return false;
  }
  if (build_huffman_table(&check->dynamicLit, kLitLenTable, lengths, nlen, &check->dynamicDist) !=
      kComplete)
    return false;
  check->lit = &check->dynamicLit;
  check->dist = &check->dynamicDist;
  return true;
}

// The input bits a distance takes with its extra bits, or 0 for none.
inline uint32_t distance_used(const HuffmanTable* dist, uint64_t bits) {
  uint32_t entry = dist->fast[bits & dist->mask];
  if ((entry & kEntryKindMask) == kEntryRun) return entry & kEntryUsedMask;
  if ((entry & kEntryKindMask) != kEntryLongCode) return 0;
  int32_t len = 0;
  int32_t sym = long_code_symbol(dist, bits, &len);
  if (sym < 0 || sym >= 30) return 0;
  return static_cast<uint32_t>(len + kDistanceExtra[sym]);
}

// Reads what the entry of the bits in front could not settle by itself: a
// block's end, a long codeword, a length whose extra bits reach past the
// lookup, an unassigned codeword. Returns the input bits taken, with any
// distance after a length, or 0 when they stand for no symbol; adds the text
// to *output.
uint32_t take_symbol_slowly(const HuffmanTable* lit, const HuffmanTable* dist, uint64_t bits,
                            uint32_t entry, bool* end, int64_t* output) {
  uint32_t kind = entry & kEntryKindMask;
  *end = kind == kEntryEndOfBlock;
  if (*end) return entry & kEntryUsedMask;
  int32_t code = 0;
  uint32_t used = 0;
  if (kind == kEntryLaterLength) {
    code = static_cast<int32_t>(entry >> 16);
    used = entry & kEntryUsedMask;
  } else if (kind == kEntryLongCode) {
    int32_t len = 0;
    int32_t sym = long_code_symbol(lit, bits, &len);
    used = static_cast<uint32_t>(len);
    if (sym >= 0 && sym < 256) {
      ++*output;
      return used;
    }
    *end = sym == 256;
    if (*end) return used;
    if (sym < 257 || sym > 285) return 0;
    code = sym - 257;
  } else {
    return 0;
  }
  uint32_t extra = kLengthExtra[code];
  *output += kLengthBase[code] + ((bits >> used) & ((1u << extra) - 1));
  used += extra;
  uint32_t distance = distance_used(dist, bits >> used);
  return distance == 0 ? 0 : used + distance;
}

// Takes the symbols of a Huffman-coded block up to its end, or until pause,
// which leaves at least a word of input. False on a codeword that stands for
// no symbol.
bool walk_coded_body(GzipCheck* check, BitReader* r, const unsigned char* pause) {
  const HuffmanTable* lit = check->lit;
  const HuffmanTable* dist = check->dist;
  const uint32_t* const litFast = lit->fast;
  const uint32_t* const distFast = dist->fast;
  const uint32_t mask = lit->mask;
  uint64_t bits = r->bits;
  int32_t count = r->count;
  const unsigned char* p = r->p;
  int64_t output = check->output;
  bool ok = true;
  if (p >= pause) return true;
  bits |= load_word(p) << count;
  p += (63 - count) >> 3;
  count |= 56;
  // A step is one lookup: literals, maybe ending in a length and maybe its
  // distance too, from the literal/length table, or after a length its
  // distance from the distance table. The entry names the table of the next
  // lookup, and both tables take the same lookup bits, so a step waits only
  // on the load before it. A step takes at most 24 bits (codewords within the
  // lookup bits and a distance's 13 extra bits) and ends topped up to 56 or
  // more, so the next entry's bits are here before the top-up's load.
  const uint32_t* table = litFast;
  uint32_t entry = table[bits & mask];
  while (p < pause) {
    if ((entry & kEntryKindMask) == kEntryRun) {
      const uint32_t used = entry & kEntryUsedMask;
      output += entry >> 16;
      bits >>= used;
      count -= static_cast<int32_t>(used);
      table = (entry & kEntryThenDistance) != 0 ? distFast : litFast;
      entry = table[bits & mask];
      bits |= load_word(p) << count;
      p += (63 - count) >> 3;
      count |= 56;
      continue;
    }
    // A long codeword, a length whose extra bits reach past the lookup, a
    // block's end or a codeword of no symbol: at most 48 bits.
    bool end = false;
    uint32_t used = 0;
    if (table == distFast) {
      used = distance_used(dist, bits);
    } else {
      int64_t text = 0;
      used = take_symbol_slowly(lit, dist, bits, entry, &end, &text);
      output += text;
    }
    table = litFast;
    if (used == 0) {
      ok = false;
      break;
    }
    bits >>= used;
    count -= static_cast<int32_t>(used);
    if (end) {
      check->state = check->finalBlock ? kCheckTrailer : kCheckBlockHeader;
      break;
    }
    bits |= load_word(p) << count;
    p += (63 - count) >> 3;
    count |= 56;
    entry = table[bits & mask];
  }
  // The walk pauses only in front of a literal/length codeword: a length's
  // distance is taken first, from the bits in hand.
  if (table == distFast) {
    const uint32_t used = distance_used(dist, bits);
    ok = used != 0;
    bits >>= used;
    count -= static_cast<int32_t>(used);
  }
  r->bits = bits;
  r->count = count;
  r->p = p;
  check->output = output;
  return ok;
}

// The same walk over the last bytes of the stream, where a whole word cannot
// be read: bits past the end read as zeros and are caught by take.
bool walk_coded_tail(GzipCheck* check, BitReader* r) {
  for (;;) {
    refill(r);
    uint32_t entry = check->lit->fast[r->bits & check->lit->mask];
    uint32_t used = entry & kEntryUsedMask;
    bool end = false;
    if ((entry & (kEntryKindMask | kEntryThenDistance)) == kEntryRun) {
      check->output += entry >> 16;
    } else if ((entry & kEntryKindMask) == kEntryRun) {
      check->output += entry >> 16;
      uint32_t d = distance_used(check->dist, r->bits >> used);
      used = d == 0 ? 0 : used + d;
    } else {
      used = take_symbol_slowly(check->lit, check->dist, r->bits, entry, &end, &check->output);
    }
    uint32_t unused = 0;
    if (used == 0 || !take(r, static_cast<int32_t>(used), &unused)) return false;
    if (end) {
      check->state = check->finalBlock ? kCheckTrailer : kCheckBlockHeader;
      return true;
    }
  }
}

}  // namespace

bool read_block_header(GzipCheck* check, BitReader* r) {
  uint32_t head = 0;
  if (!take(r, 3, &head)) return false;
  check->finalBlock = (head & 1) != 0;
  switch (head >> 1) {
    case 0: {
      align_to_byte(r);
      refill(r);
      uint32_t lengths = 0;
      if (!take(r, 32, &lengths)) return false;
      if ((lengths & 0xffff) != (~lengths >> 16)) return false;
      check->remaining = static_cast<int32_t>(lengths & 0xffff);
      check->output += check->remaining;
      check->state = kCheckStoredBody;
      return true;
    }
    case 1:
      check->lit = fixed_lit_table();
      check->dist = fixed_distance_table();
      check->state = kCheckCodedBody;
      return true;
    case 2:
      refill(r);
      if (!read_dynamic_header(check, r)) return false;
      check->state = kCheckCodedBody;
      return true;
    default:
      return false;
  }
}

bool walk_coded_block(GzipCheck* check, BitReader* r, const unsigned char* pause, bool last) {
  if (!walk_coded_body(check, r, pause)) return false;
  if (last && check->state == kCheckCodedBody) return walk_coded_tail(check, r);
  return true;
}

}  // namespace quorvendalis
