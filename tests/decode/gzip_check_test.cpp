// SPDX-License-Identifier: Zlib
#include "gzip_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "decode_fixture.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::after_literals;
using quorvendalis_test::dynamic_block;
using quorvendalis_test::fixed_block;
using quorvendalis_test::GuardedBuffer;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::GzipHeader;
using quorvendalis_test::kPlainBits;
using quorvendalis_test::kUnassignedDistance;
using quorvendalis_test::member_of;
using quorvendalis_test::member_of_long_codewords;
using quorvendalis_test::member_of_random_codes;
using quorvendalis_test::sample_text;

constexpr int32_t kLargestPiece = 70000;

struct Walk {
  bool accepted;
  int64_t output;
  int32_t members;
};

// Hands the stream to the check piece by piece, as the fast path does: what
// a call leaves untaken goes again in front of the next piece. Every call's
// input ends right before an inaccessible page.
Walk walk_in_pieces(const std::string& stream, size_t piece) {
  static GuardedBuffer area(kGzipCheckMargin + kLargestPiece);
  static GzipCheck check;
  gzip_check_start(&check);
  std::string pending;
  size_t pos = 0;
  for (;;) {
    size_t size = std::min(piece, stream.size() - pos);
    pending.append(stream, pos, size);
    pos += size;
    bool last = pos == stream.size();
    unsigned char* p = reinterpret_cast<unsigned char*>(area.data) + kGzipCheckMargin +
                       kLargestPiece - pending.size();
    std::memcpy(p, pending.data(), pending.size());
    int32_t n = static_cast<int32_t>(pending.size());
    int32_t taken = gzip_check_walk(&check, p, n, last);
    if (taken < 0) return {false, check.output, check.members};
    if (last) return {taken == n, check.output, check.members};
    EXPECT_LE(n - taken, kGzipCheckMargin);
    pending.erase(0, static_cast<size_t>(taken));
  }
}

const size_t kPieces[] = {1, 2, 3, 7, 8, 9, 64, 1000, 1024, 1025, 4096, 65536, kLargestPiece};

TEST(GzipCheck, WalksAStreamInPiecesOfAnySize) {
  std::string a = sample_text(40000, 51), b = sample_text(3000, 52), c = sample_text(20000, 53);
  GzipHeader parts;
  parts.name = std::string(1500, 'n');
  parts.extra = std::string(2500, 'e');
  parts.comment = "comment";
  // Codewords longer than the lookup bits stand at every offset from a
  // pause, lengths' distances among them.
  std::string longCodes = member_of_long_codewords(20000, 55);
  std::string stream = gzip_bytes(a, 9) + gzip_bytes(b, 0, Z_DEFAULT_STRATEGY, parts) +
                       gzip_bytes("") + gzip_bytes(c, 6, Z_FIXED) +
                       gzip_bytes(a, 1, Z_HUFFMAN_ONLY) + longCodes;
  int64_t text = static_cast<int64_t>(2 * a.size() + b.size() + c.size());
  {
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 31), Z_OK);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(longCodes.data());
    z.avail_in = static_cast<uInt>(longCodes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    text += static_cast<int64_t>(z.total_out);
    inflateEnd(&z);
  }
  for (size_t piece : kPieces) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    Walk w = walk_in_pieces(stream, piece);
    EXPECT_TRUE(w.accepted);
    EXPECT_EQ(w.output, text);
    EXPECT_EQ(w.members, 6);
  }
}

TEST(GzipCheck, RefusesInPiecesWhatItRefusesWhole) {
  std::string gz = gzip_bytes(sample_text(30000, 54));
  GzipHeader crc;
  crc.headerCrc = true;
  struct Row {
    const char* label;
    std::string stream;
  };
  const Row kRows[] = {
      {"incomplete literal/length code",
       gz + member_of(dynamic_block({{'a', 1}, {256, 2}}, {{0, 1}}, {'a', 256}), "a")},
      {"literal/length code 287 in a fixed block",
       gz + member_of(fixed_block(after_literals(5000, {287, 256})), "")},
      {"distance code 30 in a fixed block",
       gz + member_of(fixed_block(after_literals(5000, {258, 1030, 256})), "")},
      {"the unassigned codeword of a one-codeword distance code",
       gz + member_of(dynamic_block({{'a', 1}, {256, 2}, {257, 2}}, {{0, 1}},
                                    after_literals(0, {'a', 'a', 257, 1000, 'a', 257,
                                                       kUnassignedDistance, 256})),
                      "")},
      // Read as no bits at all, the unassigned codeword here would leave
      // a block's end and a whole member behind it.
      {"the unassigned codeword of a one-codeword distance code, with its length in one lookup",
       gz + member_of(dynamic_block({{'a', 1}, {256, 2}, {257, 2}}, {{0, 1}},
                                    {'a', 257, kUnassignedDistance, kPlainBits + (1 << 16)}),
                      "")},
      {"trailing garbage", gz + "garbage"},
      {"trailing zero", gz + std::string(1, '\0')},
      {"cut short in a block", gz.substr(0, gz.size() / 2)},
      {"cut short in the trailer", gz.substr(0, gz.size() - 3)},
      {"header CRC", gzip_bytes("text", 6, Z_DEFAULT_STRATEGY, crc)},
  };
  for (const Row& row : kRows) {
    for (size_t piece : kPieces) {
      SCOPED_TRACE(std::string(row.label) + ", pieces of " + std::to_string(piece));
      EXPECT_FALSE(walk_in_pieces(row.stream, piece).accepted);
    }
  }
}

// The text length a member's trailer gives.
int64_t trailer_length(const std::string& member) {
  int64_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= int64_t{static_cast<unsigned char>(member[member.size() - 4 + i])} << (8 * i);
  return n;
}

// Random codes put every kind of entry in the tables: literals and lengths
// joined or not, distances taken along with their length or looked up after
// it, codewords longer than the lookup, extra bits within it and past it.
TEST(GzipCheck, CountsTheTextOfRandomCodesAsZlibDoes) {
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const std::string member = member_of_random_codes(400, seed);
    for (size_t piece : {size_t{1}, size_t{9}, size_t{1025}, member.size()}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", pieces of " + std::to_string(piece));
      Walk w = walk_in_pieces(member, std::min<size_t>(piece, kLargestPiece));
      EXPECT_TRUE(w.accepted);
      EXPECT_EQ(w.output, trailer_length(member));
      EXPECT_EQ(w.members, 1);
    }
  }
}

// Cut anywhere, a member is refused, and the check reads nothing past the
// end: the cut may fall in a codeword or in extra bits, of a symbol looked up
// on its own or taken with others.
TEST(GzipCheck, RefusesAMemberCutAnywhere) {
  for (uint32_t seed = 0; seed < 12; ++seed) {
    const std::string member = member_of_random_codes(300, 1000 + seed);
    for (size_t cut = 0; cut < member.size(); ++cut) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", cut at " + std::to_string(cut));
      const std::string part = member.substr(0, cut);
      EXPECT_FALSE(walk_in_pieces(part, kLargestPiece).accepted);
      EXPECT_FALSE(walk_in_pieces(part, 7).accepted);
    }
  }
}

}  // namespace
}  // namespace quorvendalis
