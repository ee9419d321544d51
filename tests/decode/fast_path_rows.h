// SPDX-License-Identifier: Zlib
// The fast path's fixtures: gzip files it takes, files it leaves to zlib and
// files either may decode, each as a row.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "decode_fixture.h"
#include "test_support.h"

namespace quorvendalis_test {

// A piece of the fast path's reads.
constexpr int32_t kPiece = 327680;

// Whether the fast path decodes a fixture itself or leaves it to zlib.
enum Fast { kTakes, kLeaves, kEither };

struct Row {
  std::string label;
  std::string file;
  Fast fast;
  int32_t capacity = 4000000;
};

// A fixed-Huffman block: a length of 3 at distance 1, then the block's end.
inline std::string copy_of_last_byte() {
  DeflateBits w;
  w.put(1, 1);
  w.put(1, 2);
  w.code(1, 7);  // length symbol 257
  w.code(0, 5);  // distance code 0
  w.code(0, 7);  // end of block
  return w.bytes();
}

// Stored blocks: text, then empty blocks, which stand for no text at all.
inline std::string stored_then_empty_blocks(const std::string& text, int empty) {
  auto block = [](bool final, const std::string& data) {
    uint16_t len = static_cast<uint16_t>(data.size());
    std::string b(1, final ? '\1' : '\0');
    b += static_cast<char>(len & 0xff);
    b += static_cast<char>(len >> 8);
    b += static_cast<char>(~len & 0xff);
    b += static_cast<char>((~len >> 8) & 0xff);
    return b + data;
  };
  std::string out = block(false, text);
  for (int i = 0; i < empty; ++i) out += block(false, "");
  return out + block(true, "");
}

// A gzip file of two members, the first exactly size bytes long (its extra
// field pads it), so that the second begins where the test wants it.
inline std::string members_split_at(size_t size) {
  std::string first = sample_text(300000, 31), second = sample_text(5000, 32);
  size_t plain = gzip_bytes(first, 0).size();
  GzipHeader padded;
  padded.extra = std::string(size - plain - 2, 'x');
  std::string out = gzip_bytes(first, 0, Z_DEFAULT_STRATEGY, padded);
  EXPECT_EQ(out.size(), size);
  return out + gzip_bytes(second);
}

inline std::vector<Row> fixture_rows() {
  std::string big = sample_text(3000000, 10);
  std::string a = sample_text(70000, 11), b = sample_text(5000, 12), c = sample_text(200000, 13);
  std::string gz = gzip_bytes(c);
  std::vector<Row> rows = {
      {"one member, several pieces long", gzip_bytes(big), kTakes},
      {"members of stored, fixed, dynamic, Huffman-only and run-length blocks",
       gzip_bytes(a, 0) + gzip_bytes(b, 6, Z_FIXED) + gzip_bytes(c, 9) +
           gzip_bytes(a, 1, Z_HUFFMAN_ONLY) + gzip_bytes(b, 6, Z_RLE),
       kTakes},
      {"empty member", gzip_bytes(""), kTakes},
      {"empty members around text", gzip_bytes("") + gzip_bytes(b) + gzip_bytes(""), kTakes},
      {"trailing zeros", gz + std::string(4, '\0'), kLeaves},
      {"trailing garbage", gz + "not a member\n", kLeaves},
      {"trailing signature", gz + "\x1f\x8b", kLeaves},
      {"cut short", gz.substr(0, gz.size() / 2), kLeaves},
      {"plain text", a, kLeaves},
      {"empty file", "", kLeaves},
      {"one byte 0x1f", "\x1f", kLeaves},
      {"signature only", "\x1f\x8b", kLeaves},
      {"text as long as the buffer", gzip_bytes(c), kTakes, 200000},
      {"text one byte longer than the buffer", gzip_bytes(c), kLeaves, 199999},
  };

  GzipHeader all;
  all.name = "name.txt";
  all.extra = std::string("AB\x04\0wxyz", 8);
  all.comment = "a comment";
  rows.push_back({"file name, extra field and comment", gzip_bytes(b, 6, 0, all), kTakes});
  GzipHeader longParts;
  longParts.name = std::string(3000, 'n');
  longParts.extra = std::string(40000, 'e');
  longParts.comment = std::string(5000, 'c');
  rows.push_back({"header parts longer than a step of the check",
                  gzip_bytes(b, 6, 0, longParts) + gzip_bytes(a, 6, 0, longParts), kTakes});
  GzipHeader crc;
  crc.headerCrc = true;
  rows.push_back({"header CRC", gzip_bytes(b, 6, 0, crc), kLeaves});
  std::string reserved = gzip_bytes(b);
  reserved[3] = static_cast<char>(reserved[3] | 0x20);
  rows.push_back({"reserved header flag", reserved, kLeaves});

  std::string badCrc = gz, badBlock = gz;
  badCrc[gz.size() - 8] = static_cast<char>(badCrc[gz.size() - 8] ^ 1);
  badBlock[10] = static_cast<char>(badBlock[10] | 0x06);
  rows.push_back({"wrong CRC-32", badCrc, kLeaves});
  rows.push_back({"invalid block type", badBlock, kLeaves});

  // ISA-L decodes codes that zlib refuses as incomplete.
  const int kA = 'a', kEnd = 256;
  rows.push_back({"incomplete literal/length code",
                  member_of(dynamic_block({{kA, 1}, {kEnd, 2}}, {{0, 1}}, {kA, kEnd}), "a"),
                  kLeaves});
  rows.push_back({"incomplete distance code",
                  member_of(dynamic_block({{kA, 1}, {kEnd, 1}}, {{0, 2}, {1, 2}}, {kA, kEnd}), "a"),
                  kLeaves});
  std::map<int, int> sparse;
  for (int i = 0; i < 16; ++i) sparse[i] = 5;
  rows.push_back({"incomplete code-length code",
                  member_of(dynamic_block({{kA, 1}, {kEnd, 1}}, {{0, 1}}, {kA, kEnd}, sparse), "a"),
                  kLeaves});
  // zlib allows a distance code of one one-bit codeword, or of none.
  rows.push_back(
      {"one distance codeword of one bit",
       member_of(dynamic_block({{kA, 1}, {kEnd, 2}, {257, 2}}, {{0, 1}}, {kA, 257, 1000, kEnd}),
                 "aaaa"),
       kTakes});
  rows.push_back({"no distance codes",
                  member_of(dynamic_block({{kA, 1}, {kEnd, 1}}, {}, {kA, kEnd}), "a"), kTakes});
  rows.push_back({"distance reaching into the member before",
                  gzip_bytes("xyza") + member_of(copy_of_last_byte(), "aaa"), kLeaves});
  rows.push_back(
      {"distance before the start of the text", member_of(copy_of_last_byte(), "aaa"), kLeaves});
  rows.push_back(
      {"distance before the start of the text, looked up with its length",
       member_of(dynamic_block({{kA, 1}, {kEnd, 2}, {257, 2}}, {{0, 1}}, {257, 1000, kEnd}), "aaa"),
       kLeaves});
  std::string random;
  for (uint32_t seed = 0; seed < 40; ++seed) random += member_of_random_codes(3000, seed);
  rows.push_back({"members of random codes", random, kTakes});
  for (size_t cut : {1, 2, 3, 5, 9, 10, 11, 12, 13}) {
    rows.push_back({"members of random codes cut " + std::to_string(cut) + " bytes short",
                    random.substr(0, random.size() - cut), kLeaves});
  }
  // Codewords that stand for no symbol, after enough text to come long after
  // the walk's first pause.
  const std::vector<int> lead = after_literals(9000, {});
  const std::string leadText = text_of_symbols(lead);
  rows.push_back({"literal/length code 286 in a fixed block",
                  member_of(fixed_block(after_literals(9000, {286, 256})), leadText), kLeaves});
  rows.push_back({"distance code 30 in a fixed block",
                  member_of(fixed_block(after_literals(9000, {257, 1030, 256})), leadText),
                  kLeaves});
  rows.push_back({"distance code 31 in a fixed block",
                  member_of(fixed_block(after_literals(9000, {257, 1031, 256})), leadText),
                  kLeaves});
  std::map<int, int> literals;
  for (int i = 0; i < 26; ++i) literals['a' + i] = 5;
  for (int i = 256; i < 262; ++i) literals[i] = 5;
  rows.push_back({"the unassigned codeword of a one-codeword distance code",
                  member_of(dynamic_block(literals, {{0, 1}},
                                          after_literals(9000, {257, kUnassignedDistance, 256})),
                            leadText),
                  kLeaves});
  rows.push_back({"codewords of every length from 1 to 15 bits",
                  member_of_long_codewords(400000, 5) + member_of_long_codewords(3000, 6), kTakes});
  // ISA-L runs out of room where the check walks on through input that
  // stands for no text; either may end up decoding it.
  rows.push_back({"empty stored blocks across pieces",
                  member_of(stored_then_empty_blocks(b, 80000), b), kEither});

  // Member ends around the end of a piece and around the point where the
  // check stops short of it.
  for (int32_t offset : {-1030, -1024, -9, -8, -4, -1, 0, 1, 5, 9}) {
    rows.push_back({"second member at piece offset " + std::to_string(offset),
                    members_split_at(static_cast<size_t>(kPiece + offset)), kTakes});
  }
  return rows;
}

// Text that hardly compresses, so that its member is a few megabytes long:
// put in front of a fixture, it makes the check walk on a thread of its own
// and lets much text be decoded before the fixture's end is met.
inline std::string noise_text() {
  std::string noise;
  uint32_t x = 12345;
  while (noise.size() < 3000000) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>('a' + (x >> 27));
    if ((x >> 8) % 61 == 0) noise += '\n';
  }
  return noise;
}

}  // namespace quorvendalis_test
