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
  EXPECT_EQ(header,
            "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"
            "<html><head><title>Quorvendalis Hits</title>"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
            "</head><body style=\"background-image: url(./Quorvendalis.gif); "
            "color: rgb(0, 200, 221); background-color: rgb(35, 35, 35);\""
            "alink=\"#003366\" link=\"#006699\" vlink=\"#003366\">"
            "<font color=\"#7788AA\" face=\"Courier New, Courier, mono\"><pre>\r\n");
}

TEST(HitFile, FooterHasNoLineEnd) {
  EXPECT_EQ(written_by(write_hit_file_footer), "</pre></font></body></html>");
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
