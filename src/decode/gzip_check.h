// SPDX-License-Identifier: Zlib
// The decoder's fast path and its stream check, which makes sure that ISA-L
// is used only where zlib would deliver the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode.h"

namespace quorvendalis {

// Decodes the gzip file, read from its start, with ISA-L when that is sure
// to give what the zlib path would, and returns true; false leaves the file
// to the zlib path, from its start again, with the buffer's first capacity
// bytes possibly written. Only a regular file may be handed over: a declined
// file is read a second time. progress, when not null, is told as ISA-L's
// text grows; that text is the file's only once this returns true. Without
// a room, or without memory for one of its own, the file is declined.
bool decode_with_isal(const ListedFile& file, char* buffer, int32_t capacity,
                      int32_t* decodedLength, const TextProgress* progress, DecodeRoom* room);

// How the fast path runs its stream check: chosen by the file's size and the
// processors the process may use, on the helper thread beside ISA-L, or in
// turn with it. Each gives the same result.
enum FastPathCheck : int32_t { kCheckChosen, kCheckBeside, kCheckInTurn };

// decode_with_isal with the check run as asked, in a room of its own when
// room is null.
bool decode_with_isal_as(const ListedFile& file, char* buffer, int32_t capacity,
                         int32_t* decodedLength, FastPathCheck how, const TextProgress* progress,
                         DecodeRoom* room = nullptr);

// Most lookup bits of the Huffman tables of the stream check.
constexpr int32_t kHuffmanFastBits = 11;

// A canonical Huffman code as the stream check reads it: a table indexed by
// the next input bits (mask says how many), and the code counts and the
// symbols in code order for the longer codewords.
struct HuffmanTable {
  uint32_t fast[1 << kHuffmanFastBits];
  uint32_t mask;
  uint16_t count[16];
  uint16_t symbol[288];
};

// Bytes the stream check may leave untaken at the end of a piece that is not
// the last one; they must be handed to it again in front of the next piece.
constexpr int32_t kGzipCheckMargin = 1024;

// Progress of the stream check through a gzip stream.
struct GzipCheck {
  int32_t state;
  uint64_t bits;
  int32_t bitCount;
  int32_t remaining;
  int32_t flags;
  bool finalBlock;
  int32_t members;
  int64_t output;  // bytes of text that the walked input stands for
  const HuffmanTable* lit;
  const HuffmanTable* dist;
  HuffmanTable dynamicLit;
  HuffmanTable dynamicDist;
  HuffmanTable codeLengths;
};

// Starts the check of a new stream.
void gzip_check_start(GzipCheck* check);

// Walks the next n stream bytes at p and returns how many it took, or -1 as
// soon as the stream is not one that zlib certainly decodes without a fault.
// With last set, p ends the stream and the result is n only for a stream of
// whole members with nothing after them. Counts the text in check->output.
int32_t gzip_check_walk(GzipCheck* check, const unsigned char* p, int32_t n, bool last);

// The rest is shared by the files of the stream check.

// Where in the stream the next input belongs.
enum GzipCheckState : int32_t {
  kCheckMemberHeader,
  kCheckExtraLength,
  kCheckExtraBody,
  kCheckName,
  kCheckComment,
  kCheckBlockHeader,
  kCheckStoredBody,
  kCheckCodedBody,
  kCheckTrailer,
  kCheckBetweenMembers,
};

enum HuffmanTableKind : int32_t { kLitLenTable, kDistanceTable, kCodeLengthTable };

// A table entry. The low 6 bits are the input bits it takes. A run stands
// for one or more literals, possibly ending in a length, whose codewords and
// extra bits all lie within the lookup bits; the high half counts their text
// bytes. In the distance table a run is one distance with its extra bits; in
// the code-length table the high half is the code length symbol. A later
// length has extra bits beyond the lookup bits and holds its length code's
// number (0 to 28) in the high half. A run that ends in a length takes the
// distance after it too when the distance's codeword lies within the lookup
// bits (its extra bits may reach past them). A run keeps the lookup bits its
// codewords and a length's extra bits take, which are all of its bits but a
// distance's extra bits.
constexpr uint32_t kEntryUsedMask = 63;
constexpr uint32_t kEntryKindMask = 7 << 6;
constexpr uint32_t kEntryRun = 0 << 6;
constexpr uint32_t kEntryEndOfBlock = 1 << 6;
constexpr uint32_t kEntryInvalid = 2 << 6;
constexpr uint32_t kEntryLongCode = 3 << 6;
constexpr uint32_t kEntryLaterLength = 4 << 6;
constexpr uint32_t kEntryThenDistance = 1 << 9;
constexpr int32_t kEntryLookupShift = 10;
constexpr uint32_t kEntryLookupMask = 15 << kEntryLookupShift;

inline constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                             15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum CodeShape : int32_t { kComplete, kIncomplete, kOversubscribed };

// Builds the table of the code with these lengths (0 for an unused symbol).
// Codewords an incomplete code leaves unassigned read as kEntryInvalid. A
// literal/length table given the block's distance table, built already,
// joins distances to the lengths before them where they fit.
CodeShape build_huffman_table(HuffmanTable* t, int32_t kind, const uint8_t* lengths, int32_t n,
                              const HuffmanTable* dist = nullptr);

// Reads a codeword longer than the table's lookup bits one bit at a time and
// returns its symbol, or -1; sets *len to its length.
int32_t long_code_symbol(const HuffmanTable* t, uint64_t bits, int32_t* len);

// The codes of a fixed-Huffman block.
const HuffmanTable* fixed_lit_table();
const HuffmanTable* fixed_distance_table();

// Input bits, lowest first. Bits at and above count are either zero or the
// very bits that the next refill puts there, so a look past the end of the
// input sees zeros and is caught when the bits are taken.
struct BitReader {
  const unsigned char* p;
  const unsigned char* end;
  uint64_t bits;
  int32_t count;
};

// Eight input bytes as one word, the first lowest.
inline uint64_t load_word(const unsigned char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Tops the bits up to 56 or more, or to the end of the input.
inline void refill(BitReader* r) {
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
inline bool take(BitReader* r, int32_t n, uint32_t* value) {
  if (n > r->count) return false;
  *value = static_cast<uint32_t>(r->bits & ((uint64_t{1} << n) - 1));
  r->bits >>= n;
  r->count -= n;
  return true;
}

inline void align_to_byte(BitReader* r) {
  r->bits >>= r->count & 7;
  r->count &= ~7;
}

// Reads a block header, and for a dynamic block its codes, and sets the
// state for the block's body; false for a header that zlib would refuse.
bool read_block_header(GzipCheck* check, BitReader* r);

// Takes a Huffman-coded block's symbols, counting their text, up to the
// block's end or, short of the last input, up to pause (which leaves at least
// a word). False on a codeword that stands for no symbol or on input that
// ends within the block.
bool walk_coded_block(GzipCheck* check, BitReader* r, const unsigned char* pause, bool last);

}  // namespace quorvendalis
