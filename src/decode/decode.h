// Decoding one listed file, gzip or plain, into the decode buffer.
#pragma once

#include <cstdint>

namespace quorvendalis {

// Decodes the file into buffer (kDecodeBufferSize bytes) and sets
// *decodedLength; returns only on success, ends the process otherwise.
void file_uncompress_VORP(const char* name, char* buffer, int32_t* decodedLength);

// As file_uncompress_VORP, into a buffer of capacity bytes.
void decode_into(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength);

// The zlib gzread loop that every other decoding path must agree with; ends
// the process on failure, with *decodedLength counting what was delivered.
void decode_with_zlib(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength);

// Decodes a gzip file with ISA-L when that is sure to give what
// decode_with_zlib would, and returns true; false leaves the file to
// decode_with_zlib, with the buffer's first capacity bytes possibly written.
bool decode_with_isal(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength);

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

}  // namespace quorvendalis
