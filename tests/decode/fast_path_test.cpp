// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode.h"
#include "decode_fixture.h"
#include "fast_path_rows.h"
#include "gzip_check.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::decode_by;
using quorvendalis_test::Decoded;
using quorvendalis_test::DeflateBits;
using quorvendalis_test::dynamic_block;
using quorvendalis_test::Fast;
using quorvendalis_test::fixture_rows;
using quorvendalis_test::FixtureDir;
using quorvendalis_test::GuardedBuffer;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::GzipHeader;
using quorvendalis_test::gzread_reference;
using quorvendalis_test::kEither;
using quorvendalis_test::kLeaves;
using quorvendalis_test::kPiece;
using quorvendalis_test::kTakes;
using quorvendalis_test::member_of;
using quorvendalis_test::noise_text;
using quorvendalis_test::Row;
using quorvendalis_test::sample_text;

// Whether the fast path decodes the file at path itself.
bool fast_path_takes(const std::string& path, char* buffer, int32_t capacity, int32_t* decoded,
                     FastPathCheck how = kCheckChosen) {
  ListedFile file{};
  if (!open_listed_file(path.c_str(), &file)) return false;
  bool took = decode_with_isal_as(file, buffer, capacity, decoded, how, nullptr);
  std::fclose(file.f);
  return took;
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
  const std::string noise = noise_text();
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
