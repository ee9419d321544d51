// The stream check walks a gzip stream's members and deflate blocks without
// producing output, and accepts only what zlib decodes without a fault. ISA-L
// decodes some streams that zlib refuses (incomplete Huffman codes among them),
// so its success alone does not say that zlib would have succeeded.
#include <cstring>

#include "decode.h"

namespace quorvendalis {

namespace {

enum CheckState : int32_t {
  kMemberHeader,
  kExtraLength,
  kExtraBody,
  kName,
  kComment,
  kBlockHeader,
  kStoredBody,
  kCodedBody,
  kTrailer,
  kBetweenMembers,
};

// Gzip header flags; FTEXT (1) means nothing to a decoder.
constexpr int32_t kFlagHeaderCrc = 2;
constexpr int32_t kFlagExtra = 4;
constexpr int32_t kFlagName = 8;
constexpr int32_t kFlagComment = 16;
constexpr int32_t kFlagReserved = 0xe0;

enum TableKind : int32_t { kLitLenTable, kDistanceTable, kCodeLengthTable };

// Lookup bits of each table: a code-length codeword has at most 7 bits.
constexpr int32_t kLitLenFastBits = kHuffmanFastBits;
constexpr int32_t kDistanceFastBits = 10;
constexpr int32_t kCodeLengthFastBits = 7;

// A table entry. The low 6 bits are the input bits it takes. A run stands
// for one or more literals, possibly ending in a length, whose codewords and
// extra bits all lie within the lookup bits; the high half counts their text
// bytes. In the distance table a run is one distance with its extra bits; in
// the code-length table the high half is the code length symbol. A later
// length has extra bits beyond the lookup bits and holds its length code's
// number (0 to 28) in the high half.
constexpr uint32_t kUsedMask = 63;
constexpr uint32_t kKindMask = 7 << 6;
constexpr uint32_t kRun = 0 << 6;
constexpr uint32_t kEndOfBlock = 1 << 6;
constexpr uint32_t kInvalid = 2 << 6;
constexpr uint32_t kLongCode = 3 << 6;
constexpr uint32_t kLaterLength = 4 << 6;
constexpr uint32_t kThenDistance = 1 << 9;

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code-length code's lengths.
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr uint32_t run_entry(uint32_t used, uint32_t text) { return kRun | used | text << 16; }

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
  if (kind == kCodeLengthTable) return run_entry(used, static_cast<uint32_t>(sym));
  if (kind == kDistanceTable) return sym < 30 ? run_entry(used + kDistanceExtra[sym], 0) : kInvalid;
  if (sym < 256) return run_entry(used, 1);
  if (sym == 256) return kEndOfBlock | used;
  if (sym > 285) return kInvalid;
  int32_t code = sym - 257;
  int32_t extra = kLengthExtra[code];
  if (len + extra > fastBits) return kLaterLength | used | static_cast<uint32_t>(code) << 16;
  return run_entry(used + static_cast<uint32_t>(extra), kLengthBase[code]) | kThenDistance;
}

enum CodeShape : int32_t { kComplete, kIncomplete, kOversubscribed };

// Builds the table of the code with these lengths (0 for an unused symbol).
// Codewords an incomplete code leaves unassigned read as kInvalid.
CodeShape build_table(HuffmanTable* t, int32_t kind, const uint8_t* lengths, int32_t n) {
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
  for (uint32_t i = 0; i < size; ++i) single[i] = kInvalid;
  uint32_t code = 0;
  int32_t k = 0;
  for (int32_t len = 1; len <= 15; ++len) {
    for (int32_t j = 0; j < t->count[len]; ++j, ++k, ++code) {
      // The stream holds a codeword's first bit lowest, so the table is
      // indexed by the codeword reversed.
      uint32_t reversed = reverse_bits(code, len);
      if (len > fastBits) {
        single[reversed & t->mask] = kLongCode;
        continue;
      }
      uint32_t entry = symbol_entry(kind, t->symbol[k], len, fastBits);
      uint32_t step = 1u << len;
      int32_t extra = kind == kLitLenTable && t->symbol[k] > 256 && t->symbol[k] <= 285
                          ? kLengthExtra[t->symbol[k] - 257]
                          : 0;
      if ((entry & kThenDistance) != 0 && extra > 0) {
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
    // Then literals that follow one another within the lookup bits share an
    // entry, and so does a length after them. The entry for the bits after a
    // literal, i >> used, is below i and so already holds its own run.
    for (uint32_t i = 1; i < size; ++i) {
      uint32_t entry = single[i];
      if (entry != run_entry(entry & kUsedMask, 1)) continue;
      uint32_t used = entry & kUsedMask;
      uint32_t next = single[i >> used];
      uint32_t nextUsed = next & kUsedMask;
      if ((next & kKindMask) != kRun || used + nextUsed > static_cast<uint32_t>(fastBits)) continue;
      single[i] = run_entry(used + nextUsed, 1 + (next >> 16)) | (next & kThenDistance);
    }
  }
  return left == 0 ? kComplete : kIncomplete;
}

// Reads a codeword longer than the table's lookup bits one bit at a time and
// returns its symbol, or -1; sets *len to its length.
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

struct FixedTables {
  HuffmanTable lit;
  HuffmanTable dist;
};

FixedTables make_fixed_tables() {
  FixedTables tables;
  uint8_t lengths[288];
  for (int32_t i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  build_table(&tables.lit, kLitLenTable, lengths, 288);
  for (int32_t i = 0; i < 32; ++i) lengths[i] = 5;
  build_table(&tables.dist, kDistanceTable, lengths, 32);
  return tables;
}

const FixedTables* fixed_tables() {
  static const FixedTables tables = make_fixed_tables();
  return &tables;
}

// Eight input bytes as one word, the first lowest.
inline uint64_t load_word(const unsigned char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Input bits, lowest first. Bits at and above count are either zero or the
// very bits that the next refill puts there, so a look past the end of the
// input sees zeros and is caught when the bits are taken.
struct Reader {
  const unsigned char* p;
  const unsigned char* end;
  uint64_t bits;
  int32_t count;
};

inline void refill(Reader* r) {
  if (r->end - r->p >= 8) {
    r->bits |= load_word(r->p) << r->count;
    r->p += (63 - r->count) >> 3;
    r->count |= 56;
  } else {
    while (r->count <= 56 && r->p < r->end) {
      r->bits |= static_cast<uint64_t>(*r->p++) << r->count;
      r->count += 8;
    }
  }
}

// Takes n bits (n < 64) already in the buffer; false when they are not all there.
inline bool take(Reader* r, int32_t n, uint32_t* value) {
  if (n > r->count) return false;
  *value = static_cast<uint32_t>(r->bits & ((uint64_t{1} << n) - 1));
  r->bits >>= n;
  r->count -= n;
  return true;
}

inline void align_to_byte(Reader* r) {
  r->bits >>= r->count & 7;
  r->count &= ~7;
}

// Passes over up to *remaining whole bytes, those in the bit buffer first.
void skip_bytes(Reader* r, int32_t* remaining) {
  while (*remaining > 0 && r->count >= 8) {
    r->bits >>= 8;
    r->count -= 8;
    --*remaining;
  }
  if (*remaining == 0) return;
  r->bits = 0;
  int32_t skip = static_cast<int32_t>(r->end - r->p);
  if (skip > *remaining) skip = *remaining;
  r->p += skip;
  *remaining -= skip;
}

int32_t next_header_part(int32_t flags) {
  if (flags & kFlagExtra) return kExtraLength;
  if (flags & kFlagName) return kName;
  if (flags & kFlagComment) return kComment;
  return kBlockHeader;
}

bool read_member_header(GzipCheck* check, Reader* r) {
  uint32_t id = 0, rest = 0;
  if (!take(r, 32, &id)) return false;
  refill(r);
  if (!take(r, 48, &rest)) return false;  // modification time, extra flags, system
  int32_t flags = static_cast<int32_t>(id >> 24);
  // A header CRC or a reserved flag is zlib's to judge.
  if ((id & 0xffffff) != 0x088b1f || (flags & (kFlagHeaderCrc | kFlagReserved)) != 0) return false;
  check->flags = flags;
  check->state = next_header_part(flags);
  return true;
}

// Reads a dynamic block's code descriptions and builds its tables. zlib
// refuses any code that is over-subscribed or incomplete, except a distance
// code of no codewords or of a single one-bit codeword.
bool read_dynamic_header(GzipCheck* check, Reader* r) {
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
  if (build_table(&check->codeLengths, kCodeLengthTable, lengths, 19) != kComplete) return false;

  int32_t total = nlen + ndist;
  for (int32_t i = 0; i < total;) {
    refill(r);
    uint32_t entry = check->codeLengths.fast[r->bits & check->codeLengths.mask];
    uint32_t unused = 0;
    if ((entry & kKindMask) != kRun || !take(r, static_cast<int32_t>(entry & kUsedMask), &unused))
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
  if (build_table(&check->dynamicLit, kLitLenTable, lengths, nlen) != kComplete) return false;
  CodeShape shape = build_table(&check->dynamicDist, kDistanceTable, lengths + nlen, ndist);
  if (shape == kOversubscribed) return false;
  if (shape == kIncomplete) {
    int32_t used = 0;
    for (int32_t len = 1; len <= 15; ++len) used += check->dynamicDist.count[len];
    if (used > 1 || check->dynamicDist.count[1] != used) return false;
  }
  check->lit = &check->dynamicLit;
  check->dist = &check->dynamicDist;
  return true;
}

bool read_block_header(GzipCheck* check, Reader* r) {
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
      check->state = kStoredBody;
      return true;
    }
    case 1:
      check->lit = &fixed_tables()->lit;
      check->dist = &fixed_tables()->dist;
      check->state = kCodedBody;
      return true;
    case 2:
      refill(r);
      if (!read_dynamic_header(check, r)) return false;
      check->state = kCodedBody;
      return true;
    default:
      return false;
  }
}

// The input bits a distance takes with its extra bits, or 0 for none.
inline uint32_t distance_used(const HuffmanTable* dist, uint64_t bits) {
  uint32_t entry = dist->fast[bits & dist->mask];
  if ((entry & kKindMask) == kRun) return entry & kUsedMask;
  if ((entry & kKindMask) != kLongCode) return 0;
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
  uint32_t kind = entry & kKindMask;
  *end = kind == kEndOfBlock;
  if (*end) return entry & kUsedMask;
  int32_t code = 0;
  uint32_t used = 0;
  if (kind == kLaterLength) {
    code = static_cast<int32_t>(entry >> 16);
    used = entry & kUsedMask;
  } else if (kind == kLongCode) {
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
bool walk_coded_body(GzipCheck* check, Reader* r, const unsigned char* pause) {
  const HuffmanTable* lit = check->lit;
  const HuffmanTable* dist = check->dist;
  const uint32_t litMask = lit->mask, distMask = dist->mask;
  uint64_t bits = r->bits;
  int32_t count = r->count;
  const unsigned char* p = r->p;
  int64_t output = check->output;
  bool ok = true;
  if (p >= pause) return true;
  // A step takes at most 48 bits (a long length codeword, its extra bits, a
  // long distance codeword and its extra bits), and every step ends topped
  // up to 56 or more. At least a word is left before pause.
  bits |= load_word(p) << count;
  p += (63 - count) >> 3;
  count |= 56;
  uint32_t entry = lit->fast[bits & litMask];
  while (p < pause) {
    if ((entry & kKindMask) == kRun) {
      // Literals, or literals and a length: the distance is looked up either
      // way and counted only after a length, which keeps the step free of a
      // branch that text makes hard to foresee.
      uint32_t used = entry & kUsedMask;
      output += entry >> 16;
      uint32_t d = dist->fast[(bits >> used) & distMask];
      uint32_t withDistance = (entry >> 9) & 1;
      if (((d & kKindMask) != kRun) & (withDistance != 0)) {
        d = distance_used(dist, bits >> used);
        if (d == 0) {
          ok = false;
          break;
        }
      }
      used += (d & kUsedMask) & (0u - withDistance);
      bits >>= used;
      count -= static_cast<int32_t>(used);
      // Such a step takes at most 35 bits, so the next entry's bits are
      // already here: looking it up need not wait for the top-up's load.
      entry = lit->fast[bits & litMask];
      bits |= load_word(p) << count;
      p += (63 - count) >> 3;
      count |= 56;
      continue;
    }
    bool end = false;
    uint32_t used = take_symbol_slowly(lit, dist, bits, entry, &end, &output);
    if (used == 0) {
      ok = false;
      break;
    }
    bits >>= used;
    count -= static_cast<int32_t>(used);
    if (end) {
      check->state = check->finalBlock ? kTrailer : kBlockHeader;
      break;
    }
    bits |= load_word(p) << count;
    p += (63 - count) >> 3;
    count |= 56;
    entry = lit->fast[bits & litMask];
  }
  r->bits = bits;
  r->count = count;
  r->p = p;
  check->output = output;
  return ok;
}

// The same walk over the last bytes of the stream, where a whole word cannot
// be read: bits past the end read as zeros and are caught by take.
bool walk_coded_tail(GzipCheck* check, Reader* r) {
  for (;;) {
    refill(r);
    uint32_t entry = check->lit->fast[r->bits & check->lit->mask];
    uint32_t used = entry & kUsedMask;
    bool end = false;
    if ((entry & (kKindMask | kThenDistance)) == kRun) {
      check->output += entry >> 16;
    } else if ((entry & kKindMask) == kRun) {
      check->output += entry >> 16;
      uint32_t d = distance_used(check->dist, r->bits >> used);
      used = d == 0 ? 0 : used + d;
    } else {
      used = take_symbol_slowly(check->lit, check->dist, r->bits, entry, &end, &check->output);
    }
    uint32_t unused = 0;
    if (used == 0 || !take(r, static_cast<int32_t>(used), &unused)) return false;
    if (end) {
      check->state = check->finalBlock ? kTrailer : kBlockHeader;
      return true;
    }
  }
}

}  // namespace

void gzip_check_start(GzipCheck* check) {
  check->state = kMemberHeader;
  check->bits = 0;
  check->bitCount = 0;
  check->remaining = 0;
  check->flags = 0;
  check->finalBlock = false;
  check->members = 0;
  check->output = 0;
  check->lit = nullptr;
  check->dist = nullptr;
}

int32_t gzip_check_walk(GzipCheck* check, const unsigned char* p, int32_t n, bool last) {
  Reader r = {p, p + n, check->bits, check->bitCount};
  // Every step below needs fewer bytes than the margin, so short of the
  // last piece a step starts only with the margin in hand.
  int32_t keep = last ? 8 : kGzipCheckMargin;
  const unsigned char* pause = n > keep ? r.end - keep : p;
  for (;;) {
    if (!last && r.end - r.p <= kGzipCheckMargin) break;
    refill(&r);
    bool ok = true;
    switch (check->state) {
      case kMemberHeader:
        ok = read_member_header(check, &r);
        break;
      case kExtraLength: {
        uint32_t len = 0;
        ok = take(&r, 16, &len);
        check->remaining = static_cast<int32_t>(len);
        check->state = kExtraBody;
        break;
      }
      case kExtraBody:
        skip_bytes(&r, &check->remaining);
        if (check->remaining == 0) {
          check->flags &= ~kFlagExtra;
          check->state = next_header_part(check->flags);
        } else if (last) {
          ok = false;
        }
        break;
      case kName:
      case kComment: {
        uint32_t byte = 0;
        ok = take(&r, 8, &byte);
        if (ok && byte == 0) {
          check->flags &= check->state == kName ? ~kFlagName : ~kFlagComment;
          check->state = next_header_part(check->flags);
        }
        break;
      }
      case kBlockHeader:
        ok = read_block_header(check, &r);
        break;
      case kStoredBody:
        skip_bytes(&r, &check->remaining);
        if (check->remaining == 0)
          check->state = check->finalBlock ? kTrailer : kBlockHeader;
        else if (last)
          ok = false;
        break;
      case kCodedBody:
        ok = walk_coded_body(check, &r, pause);
        if (ok && last && check->state == kCodedBody) ok = walk_coded_tail(check, &r);
        break;
      case kTrailer: {
        // CRC-32 and length are ISA-L's to compare; only their place is ours.
        uint32_t unused = 0;
        align_to_byte(&r);
        ok = take(&r, 32, &unused);
        refill(&r);
        ok = ok && take(&r, 32, &unused);
        ++check->members;
        check->state = kBetweenMembers;
        break;
      }
      case kBetweenMembers:
        if (r.count == 0 && r.p == r.end) {
          // Only the last piece gets here: the others keep the margin.
          check->bits = 0;
          check->bitCount = 0;
          return n;
        }
        check->state = kMemberHeader;
        break;
    }
    if (!ok) return -1;
  }
  check->bits = r.bits;
  check->bitCount = r.count;
  return static_cast<int32_t>(r.p - p);
}

}  // namespace quorvendalis
