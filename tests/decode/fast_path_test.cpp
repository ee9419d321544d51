// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "decode_fixture.h"
#include "gzip_check.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::decode_by;
using quorvendalis_test::Decoded;
using quorvendalis_test::DeflateBits;
using quorvendalis_test::dynamic_block;
using quorvendalis_test::FixtureDir;
using quorvendalis_test::GuardedBuffer;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::GzipHeader;
using quorvendalis_test::gzread_reference;
using quorvendalis_test::member_of;
using quorvendalis_test::sample_text;

constexpr int32_t kPiece = 327680;

// Whether the fast path decodes the file at path itself.
bool fast_path_takes(const std::string& path, char* buffer, int32_t capacity, int32_t* decoded,
                     FastPathCheck how = kCheckChosen) {
  ListedFile file{};
  if (!open_listed_file(path.c_str(), &file)) return false;
  bool took = decode_with_isal_as(file, buffer, capacity, decoded, how, nullptr);
  std::fclose(file.f);
  return took;
}

// Whether the fast path decodes a fixture itself or leaves it to zlib.
enum Fast { kTakes, kLeaves, kEither };

struct Row {
  std::string label;
  std::string file;
  Fast fast;
  int32_t capacity = 4000000;
};

// A fixed-Huffman block: a length of 3 at distance 1, then the block's end.
std::string copy_of_last_byte() {
  DeflateBits w;
  w.put(1, 1);
  w.put(1, 2);
  w.code(1, 7);  // length symbol 257
  w.code(0, 5);  // distance code 0
  w.code(0, 7);  // end of block
  return w.bytes();
}

// Stored blocks: text, then empty blocks, which stand for no text at all.
std::string stored_then_empty_blocks(const std::string& text, int empty) {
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
std::string members_split_at(size_t size) {
  std::string first = sample_text(300000, 31), second = sample_text(5000, 32);
  size_t plain = gzip_bytes(first, 0).size();
  GzipHeader padded;
  padded.extra = std::string(size - plain - 2, 'x');
  std::string out = gzip_bytes(first, 0, Z_DEFAULT_STRATEGY, padded);
  EXPECT_EQ(out.size(), size);
  return out + gzip_bytes(second);
}

std::vector<Row> fixture_rows() {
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

// Both paths must deliver the same bytes and end the same way; the fast
// path must take the streams it is meant to and leave the rest to zlib.
TEST(FastPath, AgreesWithZlibOnEveryFixture) {
  FixtureDir dir;
  for (const Row& row : fixture_rows()) {
    SCOPED_TRACE(row.label);
    std::string name = dir.add("f", row.file);
    GuardedBuffer buffer(row.capacity);
    std::memset(buffer.data, 'Z', static_cast<size_t>(row.capacity));
    int32_t decoded = -1;
    bool took = fast_path_takes(name, buffer.data, row.capacity, &decoded);
    if (row.fast != kEither) {
      EXPECT_EQ(took, row.fast == kTakes);
    }
    // The check on the helper thread comes to the same answer and the same
    // bytes, with the buffer faulted in ahead of ISA-L as far as the last
    // trailer claims, and leaves the buffer past the text as it was.
    {
      GuardedBuffer beside(row.capacity);
      std::memset(beside.data, 'Z', static_cast<size_t>(row.capacity));
      int32_t besideDecoded = -1;
      EXPECT_EQ(fast_path_takes(name, beside.data, row.capacity, &besideDecoded, kCheckBeside),
                took);
      if (took) {
        ASSERT_EQ(besideDecoded, decoded);
        EXPECT_TRUE(std::memcmp(beside.data, buffer.data, static_cast<size_t>(decoded)) == 0);
        size_t tail = static_cast<size_t>(row.capacity - decoded);
        EXPECT_EQ(std::string(beside.data + decoded, tail), std::string(tail, 'Z'));
      }
    }

    Decoded zlib = gzread_reference(name, row.capacity);
    for (const char* route : {"zlib", "auto", "pipe"}) {
      SCOPED_TRACE(route);
      GuardedBuffer other(row.capacity);
      Decoded chosen = decode_by(route, name, other.data, row.capacity);
      EXPECT_EQ(chosen.ok, zlib.ok);
      EXPECT_EQ(chosen.message, zlib.message);
      EXPECT_EQ(chosen.text.size(), zlib.text.size());
      EXPECT_TRUE(chosen.text == zlib.text);
    }
    if (took) {
      EXPECT_TRUE(zlib.ok);
      ASSERT_EQ(static_cast<size_t>(decoded), zlib.text.size());
      EXPECT_TRUE(std::string(buffer.data, zlib.text.size()) == zlib.text);
      // Nothing after the text is touched, not even for scratch.
      size_t tail = static_cast<size_t>(row.capacity - decoded);
      EXPECT_EQ(std::string(buffer.data + decoded, tail), std::string(tail, 'Z'));
    }
  }
}

// Behind a first member long enough that the check walks on a thread of its
// own, every fixture must still end exactly as zlib ends it: the check
// refuses late, leads ISA-L by many pieces, or stops it at once.
TEST(FastPath, AgreesWithZlibWhenTheCheckRunsAhead) {
  // Text that hardly compresses, so that the member is a few megabytes long.
  std::string noise;
  uint32_t x = 12345;
  while (noise.size() < 3000000) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>('a' + (x >> 27));
    if ((x >> 8) % 61 == 0) noise += '\n';
  }
  const std::string lead = gzip_bytes(noise, 1);
  ASSERT_GT(lead.size(), 4u * kPiece);
  FixtureDir dir;
  for (const Row& row : fixture_rows()) {
    SCOPED_TRACE(row.label);
    std::string name = dir.add("f", lead + row.file);
    const int32_t capacity = row.capacity + static_cast<int32_t>(noise.size());
    Decoded zlib = gzread_reference(name, capacity);
    GuardedBuffer buffer(capacity);
    int32_t decoded = -1;
    bool took = fast_path_takes(name, buffer.data, capacity, &decoded);
    if (took) {
      EXPECT_TRUE(zlib.ok);
      ASSERT_EQ(static_cast<size_t>(decoded), zlib.text.size());
      EXPECT_TRUE(std::string(buffer.data, zlib.text.size()) == zlib.text);
    }
    Decoded chosen = decode_by("auto", name, buffer.data, capacity);
    EXPECT_EQ(chosen.ok, zlib.ok);
    EXPECT_EQ(chosen.message, zlib.message);
    EXPECT_TRUE(chosen.text == zlib.text);
  }
}

// Whatever a damaged stream looks like, the fast path may only take it when
// zlib decodes it to the same bytes without complaint.
TEST(FastPath, TakesADamagedStreamOnlyWhenZlibDecodesItCleanly) {
  std::string text = sample_text(3000, 40);
  std::string gz = gzip_bytes(text) + gzip_bytes(sample_text(500, 41), 6, Z_FIXED);
  std::vector<std::string> damaged;
  for (size_t i = 0; i < 10; ++i) {
    for (int value : {0x00, 0x01, 0x02, 0x04, 0x08, 0x1f, 0x8b, 0xff}) {
      std::string d = gz;
      d[i] = static_cast<char>(value);
      damaged.push_back(d);
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 600; ++i) {
    std::string d = gz;
    size_t bit = random() % (d.size() * 8);
    d[bit / 8] = static_cast<char>(d[bit / 8] ^ (1 << (bit % 8)));
    damaged.push_back(d);
  }
  FixtureDir dir;
  int taken = 0;
  for (size_t i = 0; i < damaged.size(); ++i) {
    std::string name = dir.add("d.gz", damaged[i]);
    GuardedBuffer buffer(100000);
    int32_t decoded = -1;
    SCOPED_TRACE("damaged file " + std::to_string(i));
    Decoded zlib = gzread_reference(name, 100000);
    // Every route ends as zlib does, damaged or not.
    GuardedBuffer other(100000);
    Decoded piped = decode_by("pipe", name, other.data, 100000);
    EXPECT_EQ(piped.ok, zlib.ok);
    EXPECT_EQ(piped.message, zlib.message);
    EXPECT_TRUE(piped.text == zlib.text);
    if (!fast_path_takes(name, buffer.data, 100000, &decoded)) continue;
    ++taken;
    EXPECT_TRUE(zlib.ok);
    EXPECT_EQ(zlib.message, "");
    EXPECT_TRUE(std::string(buffer.data, static_cast<size_t>(decoded)) == zlib.text);
  }
  // Damage to the modification time, extra flags and system byte is harmless.
  EXPECT_GT(taken, 0);
}

}  // namespace
}  // namespace quorvendalis
