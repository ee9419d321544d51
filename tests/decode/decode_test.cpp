// SPDX-License-Identifier: Zlib
#include "decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode_fixture.h"
#include "quorvendalis/run_state.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::decode_by;
using quorvendalis_test::Decoded;
using quorvendalis_test::FixtureDir;
using quorvendalis_test::GuardedBuffer;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::gzread_reference;
using quorvendalis_test::repeated_line;
using quorvendalis_test::sample_text;

// Every way into the decoder: zlib alone, the program's choice, and the
// program's choice on the same bytes from a pipe.
const char* const kRoutes[] = {"zlib", "auto", "pipe"};

// The full-size decode buffer, allocated once for the in-process tests.
char* decode_buffer() {
  // The buffer is made on the first call and then shared by later callers in the process. It keeps
  // what earlier decodes wrote, so a test must set the bytes beyond the text before checking them.
  static GuardedBuffer buffer(kDecodeBufferSize);
  return buffer.data;
}

// The complete message expected when the text does not fit. It is compared exactly, with the path
// as it was given to the decoder.
std::string refusal(const std::string& name) {
  return name + ": decoded text is larger than the decode buffer";
}

TEST(Decode, DeliversEachKindOfFile) {
  struct Row {
    const char* label;
    std::string file;
    std::string want;
  };
  std::string longText = sample_text(1000000, 1);
  // The explicit length is needed because the data starts with a NUL, at which a plain C string
  // would end. The two gzip signature bytes appear in reverse order, so this is still plain data.
  std::string binary("\0\x8b\x1f\xff\r\n\0", 7);
  const Row kRows[] = {
      {"plain text", "one line\r\ntwo\n", "one line\r\ntwo\n"},
      {"empty file", "", ""},
      {"plain, several reads long", longText, longText},
      {"plain bytes with NULs", binary, binary},
      {"one byte 0x1f", "\x1f", "\x1f"},
      {"gzip", gzip_bytes("compressed\nlines\n"), "compressed\nlines\n"},
      {"gzip, several reads long", gzip_bytes(longText, 9), longText},
      {"two members", gzip_bytes("first\n") + gzip_bytes("second\n"), "first\nsecond\n"},
      {"empty member first", gzip_bytes("") + gzip_bytes("text\n"), "text\n"},
      {"empty gzip", gzip_bytes(""), ""},
      {"trailing garbage is ignored", gzip_bytes("text\n") + "garbage", "text\n"},
      {"a lone signature byte after a member", gzip_bytes("text\n") + "\x1f", "text\n"},
  };
  FixtureDir dir;
  char* buffer = decode_buffer();
  for (const Row& row : kRows) {
    std::string name = dir.add("f", row.file);
    // Checks the table against zlib's own reader first, so a wrong expectation is told apart from
    // a wrong decoder.
    EXPECT_EQ(gzread_reference(name, kDecodeBufferSize).text, row.want) << row.label;
    for (const char* route : kRoutes) {
      SCOPED_TRACE(std::string(row.label) + " " + route);
      // Whatever follows the decoded text must stay as it was.
      size_t marked = row.want.size() + 4096;
      std::memset(buffer, 'Z', marked);
      Decoded d = decode_by(route, name, buffer, kDecodeBufferSize);
      EXPECT_TRUE(d.ok) << d.message;
      // A comparison inside EXPECT_TRUE keeps a mismatch from printing both texts, which can be a
      // million bytes long.
      EXPECT_TRUE(d.text == row.want);
      EXPECT_EQ(std::string(buffer + row.want.size(), 4096), std::string(4096, 'Z'));
    }
  }
}

// The count is of bytes taken from the file, so for gzip input it is the compressed size and not
// the length of the text.
TEST(Decode, CountsTheBytesItReads) {
  FixtureDir dir;
  const std::string gz = gzip_bytes(sample_text(700000, 9));
  const std::string plain = sample_text(400000, 10);
  for (const std::string* data : {&gz, &plain}) {
    std::string name = dir.add("f", *data);
    for (const char* route : kRoutes) {
      SCOPED_TRACE(route);
      ListedFile file{};
      ASSERT_TRUE(open_listed_file(name.c_str(), &file));
      EXPECT_TRUE(file.regular);
      EXPECT_EQ(file.diskSize, static_cast<int64_t>(data->size()));
      // The routes are C strings, so they are compared by content; == would compare pointers.
      DecodeResult r = std::strcmp(route, "zlib") == 0
                           ? decode_with_zlib(file, decode_buffer(), kDecodeBufferSize)
                           : decode_file(file, decode_buffer(), kDecodeBufferSize);
      // The decoder leaves the file open, and closing it is up to the caller, as in decode_by.
      std::fclose(file.f);
      EXPECT_TRUE(r.ok);
      // For both inputs the whole file must have been read, including the gzip trailer.
      EXPECT_EQ(r.bytesRead, data->size());
    }
  }
}

// The decoder must write nothing beyond the text it delivers, even when the buffer still holds a
// longer text from before.
TEST(Decode, LeavesTheTailOfALongerFile) {
  FixtureDir dir;
  std::string longer = sample_text(500000, 2), shorter = sample_text(1000, 3);
  std::string first = dir.add("longer.gz", gzip_bytes(longer));
  std::string second = dir.add("shorter.gz", gzip_bytes(shorter));
  char* buffer = decode_buffer();
  for (const char* route : kRoutes) {
    SCOPED_TRACE(route);
    ASSERT_TRUE(decode_by(route, first, buffer, kDecodeBufferSize).ok);
    Decoded d = decode_by(route, second, buffer, kDecodeBufferSize);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.text == shorter);
    // The longer text has 500000 bytes and the shorter one replaces the first 1000, so the other
    // 499000 must be unchanged.
    EXPECT_TRUE(std::string(buffer + 1000, 499000) == longer.substr(1000));
  }
}

TEST(Decode, FillsTheBufferToTheLastByte) {
  // The smallest buffer, a small one, 327680 and one byte more, and a size that takes several such
  // stretches.
  const int32_t kCapacities[] = {1, 100, 327680, 327681, 1000000};
  FixtureDir dir;
  for (int32_t capacity : kCapacities) {
    std::string text = sample_text(static_cast<size_t>(capacity), 4);
    std::string plain = dir.add("plain", text), gz = dir.add("gz", gzip_bytes(text));
    for (const char* route : kRoutes) {
      for (const std::string& name : {plain, gz}) {
        SCOPED_TRACE(std::to_string(capacity) + " " + route + " " + name);
        // The buffer has exactly as many bytes as the text, so success needs the last byte and
        // leaves no room to write past it. A new one for each decode keeps an earlier result from
        // passing for this one.
        GuardedBuffer buffer(capacity);
        Decoded d = decode_by(route, name, buffer.data, capacity);
        EXPECT_TRUE(d.ok) << d.message;
        EXPECT_TRUE(d.text == text);
      }
    }
  }
}

TEST(Decode, RefusesOneByteMoreThanTheBuffer) {
  const int32_t kCapacities[] = {1, 327680, 1000000};
  FixtureDir dir;
  for (int32_t capacity : kCapacities) {
    // One byte too many is the closest case to a text that fits. With a capacity of 1 the text has
    // two bytes.
    std::string text = sample_text(static_cast<size_t>(capacity) + 1, 5);
    std::string plain = dir.add("plain", text), gz = dir.add("gz", gzip_bytes(text));
    for (const char* route : kRoutes) {
      for (const std::string& name : {plain, gz}) {
        SCOPED_TRACE(std::to_string(capacity) + " " + route + " " + name);
        GuardedBuffer buffer(capacity);
        Decoded d = decode_by(route, name, buffer.data, capacity);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.message, refusal(name));
        // A refusal still delivers as much as fits: the buffer holds the first capacity bytes, and
        // decodedLength counts them.
        EXPECT_TRUE(d.text == text.substr(0, static_cast<size_t>(capacity)));
      }
    }
  }
}

TEST(Decode, ReportsFailuresAsZlibDoes) {
  std::string text = sample_text(400000, 6);
  std::string gz = gzip_bytes(text);
  // Half of the compressed file has an intact header but no trailer, and its deflate data stops in
  // the middle.
  std::string cut = gz.substr(0, gz.size() / 2);
  // The first deflate block header sits right after the 10-byte gzip header;
  // block type 3 does not exist.
  std::string badBlock = gz;
  // In the first byte of a block, bit 0 marks the final block and bits 1 and 2 hold the type.
  // Setting both gives type 3 and leaves the final mark as it was.
  badBlock[10] = static_cast<char>(badBlock[10] | 0x06);
  std::string badCrc = gz;
  // The trailer's first four bytes, starting eight from the end, are the CRC-32.
  badCrc[gz.size() - 8] = static_cast<char>(badCrc[gz.size() - 8] ^ 0x01);
  std::string badLength = gz;
  // The length is stored lowest byte first, so the last byte is its highest, and this flip changes
  // the length by 16777216. The CRC stays right, so the length check is the one that fails.
  badLength[gz.size() - 1] = static_cast<char>(badLength[gz.size() - 1] ^ 0x01);
  std::string badMethod = gz;
  // The third header byte is the compression method, which is 8 for deflate.
  badMethod[2] = 7;
  // The rows point to the damaged strings above, which must outlive the table. Where deliversBytes
  // is false, the amount delivered is left unchecked.
  struct Row {
    const char* label;
    const std::string* file;
    const char* message;  // zlib's texts name the file first
    bool deliversBytes;
  };
  const std::string signatureOnly("\x1f\x8b", 2);
  // A whole member comes before the cut one, so success on the first must not hide the failure of
  // the second.
  const std::string secondCut = gzip_bytes("first\n") + cut;
  const Row kRows[] = {
      {"cut short", &cut, "failed gzclose", true},
      {"second member cut short", &secondCut, "failed gzclose", true},
      {"nothing after the signature", &signatureOnly, "failed gzclose", false},
      {"invalid block type", &badBlock, "NAME: invalid block type", false},
      {"wrong CRC-32", &badCrc, "NAME: incorrect data check", false},
      {"wrong length", &badLength, "NAME: incorrect length check", false},
      {"unknown method", &badMethod, "NAME: unknown compression method", false},
  };
  FixtureDir dir;
  for (const Row& row : kRows) {
    std::string name = dir.add("f.gz", *row.file);
    std::string want = row.message;
    // zlib puts the path before its text, and the path is known only once the file exists, so NAME
    // is filled in here. "failed gzclose" has no such part and stays as it is.
    if (want.find("NAME") != std::string::npos) want.replace(want.find("NAME"), 4, name);
    Decoded ref = gzread_reference(name, 1000000);
    EXPECT_EQ(ref.message, want) << row.label;
    for (const char* route : kRoutes) {
      SCOPED_TRACE(std::string(row.label) + " " + route);
      // The capacity is well above the 400006 bytes of the longest text here, so a refusal for
      // size cannot take the place of the expected error.
      GuardedBuffer buffer(1000000);
      Decoded d = decode_by(route, name, buffer.data, 1000000);
      EXPECT_FALSE(d.ok);
      EXPECT_EQ(d.message, want);
      // What was delivered before the failure is the start of the text.
      EXPECT_TRUE(d.text == text.substr(0, d.text.size()) ||
                  d.text == ("first\n" + text).substr(0, d.text.size()));
      if (row.deliversBytes) {
        // Half of the compressed data stands for roughly half of the text, so more than a quarter,
        // 100000 bytes, is a bound with room to spare.
        EXPECT_GT(d.text.size(), text.size() / 4);
      }
    }
  }
}

TEST(Decode, TakesATextOfExactlyTheBufferSize) {
  // repeated_line cuts its last line to reach the exact size, and the repetition makes the gzip
  // file far smaller than the text.
  std::string text = repeated_line(static_cast<size_t>(kDecodeBufferSize));
  FixtureDir dir;
  std::string name = dir.add("full.gz", gzip_bytes(text, 1));
  text.clear();
  char* buffer = decode_buffer();
  for (const char* route : {"auto", "pipe"}) {
    SCOPED_TRACE(route);
    Decoded d = decode_by(route, name, buffer, kDecodeBufferSize);
    ASSERT_TRUE(d.ok);
    // The expected text is built again, since the first copy was cleared after the file was
    // written.
    EXPECT_TRUE(d.text == repeated_line(static_cast<size_t>(kDecodeBufferSize)));
  }
}

TEST(Decode, RefusesATextOneByteOverTheBufferSize) {
  // The text is one byte longer than the full-size buffer, so the refusal can come only once the
  // buffer is full.
  std::string text = repeated_line(static_cast<size_t>(kDecodeBufferSize) + 1);
  FixtureDir dir;
  std::string name = dir.add("over.gz", gzip_bytes(text, 1));
  for (const char* route : {"auto", "pipe"}) {
    SCOPED_TRACE(route);
    Decoded d = decode_by(route, name, decode_buffer(), kDecodeBufferSize);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, refusal(name));
    // The text up to the buffer's end must be right even though the decode as a whole is refused.
    EXPECT_TRUE(d.text == text.substr(0, static_cast<size_t>(kDecodeBufferSize)));
  }
}

}  // namespace
}  // namespace quorvendalis
