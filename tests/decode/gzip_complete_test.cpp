/*
 * Writes small gzip files one at a time into a temporary directory and compares the verdict and
 * text total of gzip_members_complete with a table. A stream whose last member is cut must fail,
 * while bytes after a member that form no full signature are ignored.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "decode.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::gzip_bytes;

struct Row {
  const char* what;
  std::string file;
  bool complete;
  // Compared only when complete is true.
  uint64_t total;
};

TEST(GzipMembersComplete, TakesMembersAsGzreadDoes) {
  const std::string a = "first member\n";
  const std::string b = std::string(200000, 'b') + "\n";
  const std::string ga = gzip_bytes(a);
  const std::string gb = gzip_bytes(b, 1);
  // Totals count the text of all members: 13 bytes of a and 200,001 of b make 200,014 for two
  // members.
  const Row rows[] = {
      {"one member", ga, true, a.size()},
      {"two members", ga + gb, true, a.size() + b.size()},
      {"an empty member", gzip_bytes(""), true, 0},
      {"no bytes at all", "", true, 0},
      {"trailing garbage is ignored", ga + "garbage", true, a.size()},
      {"a lone signature byte after a member", ga + "\x1f", true, a.size()},
      {"trailing zeros", ga + std::string(16, '\0'), true, a.size()},
      {"cut inside the trailer", ga.substr(0, ga.size() - 3), false, a.size()},
      {"cut inside the data", gb.substr(0, gb.size() / 2), false, 0},
      {"second member cut short", ga + gb.substr(0, gb.size() - 1), false, 0},
      {"a signature with nothing after it", ga + "\x1f\x8b", false, a.size()},
  };
  std::string dir = quorvendalis_test::make_temp_dir();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path = dir + "/f.gz";
    quorvendalis_test::write_file(path, row.file);
    // No row expects 99, so an empty file passes only if the call stores 0.
    uint64_t total = 99;
    EXPECT_EQ(gzip_members_complete(path.c_str(), &total), row.complete);
    if (row.complete) {
      EXPECT_EQ(total, row.total);
    }
  }
  // A missing file must fail, though an empty one is complete.
  uint64_t total = 0;
  EXPECT_FALSE(gzip_members_complete((dir + "/missing.gz").c_str(), &total));
}

}  // namespace
}  // namespace quorvendalis
