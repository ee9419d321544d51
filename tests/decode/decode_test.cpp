#include "decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "decode_fixture.h"
#include "quorvendalis/run_state.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::FixtureDir;
using quorvendalis_test::GuardedBuffer;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::ProbeResult;
using quorvendalis_test::repeated_line;
using quorvendalis_test::run_probe;
using quorvendalis_test::sample_text;

// Both ways into the decoder that take a capacity.
const char* const kPaths[] = {"zlib", "auto"};

// The full-size decode buffer, allocated once for the in-process tests.
char* decode_buffer() {
  static GuardedBuffer buffer(kDecodeBufferSize);
  return buffer.data;
}

std::string refusal(const std::string& name) {
  return "decode_probe: " + name + ": decoded text is larger than the decode buffer\n";
}

TEST(Decode, DeliversEachKindOfFile) {
  struct Row {
    const char* label;
    std::string file;
    std::string want;
  };
  std::string longText = sample_text(1000000, 1);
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
  };
  FixtureDir dir;
  char* buffer = decode_buffer();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    std::string name = dir.add("f", row.file);
    // Whatever follows the decoded text must stay as it was.
    size_t marked = row.want.size() + 4096;
    std::memset(buffer, 'Z', marked);
    int32_t decoded = -1;
    file_uncompress_VORP(name.c_str(), buffer, &decoded);
    ASSERT_EQ(decoded, static_cast<int32_t>(row.want.size()));
    EXPECT_EQ(std::string(buffer, row.want.size()), row.want);
    EXPECT_EQ(std::string(buffer + row.want.size(), 4096), std::string(4096, 'Z'));
  }
}

TEST(Decode, LeavesTheTailOfALongerFile) {
  FixtureDir dir;
  std::string longer = sample_text(500000, 2), shorter = sample_text(1000, 3);
  std::string first = dir.add("longer.gz", gzip_bytes(longer));
  std::string second = dir.add("shorter.gz", gzip_bytes(shorter));
  char* buffer = decode_buffer();
  int32_t decoded = 0;
  file_uncompress_VORP(first.c_str(), buffer, &decoded);
  ASSERT_EQ(decoded, 500000);
  file_uncompress_VORP(second.c_str(), buffer, &decoded);
  ASSERT_EQ(decoded, 1000);
  EXPECT_EQ(std::string(buffer, 1000), shorter);
  EXPECT_EQ(std::string(buffer + 1000, 499000), longer.substr(1000));
}

TEST(Decode, FillsTheBufferToTheLastByte) {
  const int32_t kCapacities[] = {1, 100, 327680, 327681, 1000000};
  FixtureDir dir;
  for (int32_t capacity : kCapacities) {
    std::string text = sample_text(static_cast<size_t>(capacity), 4);
    std::string plain = dir.add("plain", text), gz = dir.add("gz", gzip_bytes(text));
    for (const char* path : kPaths) {
      for (const std::string& name : {plain, gz}) {
        SCOPED_TRACE(std::to_string(capacity) + " " + path + " " + name);
        GuardedBuffer buffer(capacity);
        int32_t decoded = -1;
        if (std::strcmp(path, "zlib") == 0)
          decode_with_zlib(name.c_str(), buffer.data, capacity, &decoded);
        else
          decode_into(name.c_str(), buffer.data, capacity, &decoded);
        ASSERT_EQ(decoded, capacity);
        EXPECT_EQ(std::string(buffer.data, text.size()), text);
      }
    }
  }
}

TEST(Decode, RefusesOneByteMoreThanTheBuffer) {
  const int32_t kCapacities[] = {1, 327680, 1000000};
  FixtureDir dir;
  for (int32_t capacity : kCapacities) {
    std::string text = sample_text(static_cast<size_t>(capacity) + 1, 5);
    std::string plain = dir.add("plain", text), gz = dir.add("gz", gzip_bytes(text));
    for (const char* path : kPaths) {
      for (const std::string& name : {plain, gz}) {
        SCOPED_TRACE(std::to_string(capacity) + " " + path + " " + name);
        ProbeResult r = run_probe(path, capacity, name);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, refusal(name));
        EXPECT_EQ(r.out, text.substr(0, static_cast<size_t>(capacity)));
      }
    }
  }
}

TEST(Decode, ReportsFailuresOnStandardError) {
  std::string text = sample_text(400000, 6);
  std::string gz = gzip_bytes(text);
  std::string cut = gz.substr(0, gz.size() / 2);
  // The first deflate block header sits right after the 10-byte gzip header;
  // block type 3 does not exist.
  std::string badBlock = gz;
  badBlock[10] = static_cast<char>(badBlock[10] | 0x06);
  std::string badCrc = gz;
  badCrc[gz.size() - 8] = static_cast<char>(badCrc[gz.size() - 8] ^ 0x01);
  std::string badLength = gz;
  badLength[gz.size() - 1] = static_cast<char>(badLength[gz.size() - 1] ^ 0x01);
  struct Row {
    const char* label;
    const std::string* file;  // nullptr: the file does not exist
    const char* message;      // after "decode_probe: "; gzerror names the file first
    bool deliversBytes;
  };
  const Row kRows[] = {
      {"missing file", nullptr, "", false},
      {"cut short", &cut, "failed gzclose", true},
      {"invalid block type", &badBlock, "NAME: invalid block type", false},
      {"wrong CRC-32", &badCrc, "NAME: incorrect data check", false},
      {"wrong length", &badLength, "NAME: incorrect length check", false},
  };
  FixtureDir dir;
  for (const Row& row : kRows) {
    std::string name = row.file != nullptr ? dir.add("f.gz", *row.file) : dir.dir + "/none.gz";
    std::string want = "decode_probe: can't gzopen " + name + "\n";
    if (row.file != nullptr) {
      want = std::string("decode_probe: ") + row.message + "\n";
      if (want.find("NAME") != std::string::npos) want.replace(want.find("NAME"), 4, name);
    }
    for (const char* path : kPaths) {
      SCOPED_TRACE(std::string(row.label) + " " + path);
      ProbeResult r = run_probe(path, 1000000, name);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, want);
      // What was delivered before the failure is the start of the text.
      EXPECT_EQ(r.out, text.substr(0, r.out.size()));
      if (row.deliversBytes) {
        EXPECT_GT(r.out.size(), text.size() / 4);
      }
    }
  }
}

TEST(Decode, TakesATextOfExactlyTheBufferSize) {
  std::string text = repeated_line(static_cast<size_t>(kDecodeBufferSize));
  FixtureDir dir;
  std::string name = dir.add("full.gz", gzip_bytes(text, 1));
  text.clear();
  char* buffer = decode_buffer();
  int32_t decoded = 0;
  file_uncompress_VORP(name.c_str(), buffer, &decoded);
  ASSERT_EQ(decoded, kDecodeBufferSize);
  EXPECT_TRUE(std::string(buffer, static_cast<size_t>(decoded)) ==
              repeated_line(static_cast<size_t>(kDecodeBufferSize)));
}

TEST(Decode, RefusesATextOneByteOverTheBufferSize) {
  std::string text = repeated_line(static_cast<size_t>(kDecodeBufferSize) + 1);
  FixtureDir dir;
  std::string name = dir.add("over.gz", gzip_bytes(text, 1));
  ProbeResult r = run_probe("vorp", kDecodeBufferSize, name);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, refusal(name));
  EXPECT_EQ(r.out.size(), static_cast<size_t>(kDecodeBufferSize));
  EXPECT_TRUE(r.out == text.substr(0, static_cast<size_t>(kDecodeBufferSize)));
}

}  // namespace
}  // namespace quorvendalis
