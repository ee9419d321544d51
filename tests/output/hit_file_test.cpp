#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "output.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

std::string written_by(bool (*write)(FILE*)) {
  FILE* f = std::tmpfile();
  EXPECT_TRUE(write(f));
  std::string data(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);
  return data;
}

TEST(HitFile, HeaderIsOneLineOf407Bytes) {
  std::string header = written_by(write_hit_file_header);
  ASSERT_EQ(header.size(), 407u);
  EXPECT_EQ(header, quorvendalis_test::kHitFileHeader);
}

TEST(HitFile, FooterHasNoLineEnd) {
  EXPECT_EQ(written_by(write_hit_file_footer), quorvendalis_test::kHitFileFooter);
}

TEST(HitFile, FailedWriteIsReported) {
  FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  std::setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_FALSE(write_hit_file_header(f));
  std::fclose(f);
}

}  // namespace
}  // namespace quorvendalis
