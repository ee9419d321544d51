// SPDX-License-Identifier: Zlib
// A file job that fails leaves every name as it was: the output absent or
// with its earlier bytes, the input unchanged, no file of its own behind;
// and it says what it always said, with status 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "compressor_fixture.h"
#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace quorvendalis_test {
namespace {

using FailedJobs = CompressorTest;

// Larger than two transfer buffers, so that some output is written before
// the failure shows.
const std::string& long_text() {
  static const std::string text = sample_text(2 * 327680 + 12345, 5);
  return text;
}

const std::string& long_gzip() {
  static const std::string gz = gzip_bytes(long_text());
  return gz;
}

struct FailRow {
  const char* label;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::vector<std::pair<std::string, std::string>> links;  // name, target
  std::string err;
};

TEST_F(FailedJobs, LeaveEveryNameAsItWas) {
  const std::string earlier = "precious earlier output\n";
  const std::string cutShort = prog_line("failed gzclose");
  const FailRow rows[] = {
      {"a directory operand", {"-6", "adir"}, {}, {}, perror_line("fread", EISDIR)},
      {"a directory operand with an earlier .gz",
       {"-6", "adir"},
       {{"adir.gz", earlier}},
       {},
       perror_line("fread", EISDIR)},
      {"a directory operand whose .gz links to an earlier file",
       {"-6", "adir"},
       {{"kept/real.gz", earlier}},
       {{"adir.gz", "kept/real.gz"}},
       perror_line("fread", EISDIR)},
      {"-d on a file cut in its header",
       {"-d", "t.gz"},
       {{"t.gz", long_gzip().substr(0, 12)}},
       {},
       cutShort},
      {"-d on a file cut in its middle",
       {"-d", "t.gz"},
       {{"t.gz", long_gzip().substr(0, long_gzip().size() / 2)}},
       {},
       cutShort},
      {"-d on a file cut in its middle, over an earlier output",
       {"-d", "t.gz"},
       {{"t.gz", long_gzip().substr(0, long_gzip().size() / 2)}, {"t", earlier}},
       {},
       cutShort},
      {"-d on a file cut in its trailer, over an earlier output",
       {"-d", "t"},
       {{"t.gz", long_gzip().substr(0, long_gzip().size() - 4)}, {"t", earlier}},
       {},
       cutShort},
      {"-d on a file cut where a read ends, over an earlier output",
       {"-d", "t.gz"},
       {{"t.gz", gzip_cut_at_a_read_end()}, {"t", earlier}},
       {},
       cutShort},
      {"-d on a cut file, the output a link to an earlier file",
       {"-d", "t.gz"},
       {{"t.gz", long_gzip().substr(0, long_gzip().size() / 2)}, {"kept/real", earlier}},
       {{"t", "kept/real"}},
       cutShort},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const FailRow& row = rows[i];
    SCOPED_TRACE(row.label);
    const std::string d = row_dir(i);
    ASSERT_EQ(mkdir((d + "/adir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/kept").c_str(), 0755), 0);
    for (const auto& [name, bytes] : row.files) write_file(d + "/" + name, bytes);
    for (const auto& [name, target] : row.links)
      ASSERT_EQ(symlink(target.c_str(), (d + "/" + name).c_str()), 0);
    const auto before = contents_of(d);
    RunResult r = run_program(d, row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(changed_names(before, contents_of(d)), std::vector<std::string>{});
  }
}

// Permissions do not bind root, so the input is made unreadable to the run
// by giving up root's power over them, or by running as another user.
TEST_F(FailedJobs, InputThatCannotBeRead) {
  const std::string earlier = "precious earlier output\n";
  write_file(path("secret.txt"), "never read\n");
  write_file(path("secret.txt.gz"), earlier);
  write_file(path("packed.gz"), gzip_bytes("never read\n"));
  write_file(path("packed"), earlier);
  for (const char* name : {"secret.txt", "packed.gz"}) ASSERT_EQ(chmod(path(name).c_str(), 0), 0);
  auto unreadable = [this] {
    FILE* f = std::fopen(path("secret.txt").c_str(), "rb");
    if (f == nullptr) return true;
    std::fclose(f);
    return false;
  };
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  const Row rows[] = {
      {{"-6", "secret.txt"}, perror_line("secret.txt", EACCES)},
      {{"-d", "packed.gz"}, prog_line("can't gzopen packed.gz")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    const auto before = contents_of(dir_);
    UnprivilegedRun run = run_unprivileged(dir_, row.args, "", unreadable);
    if (!run.ran)
      GTEST_SKIP() << "permissions do not bind this user, its capabilities cannot be given up, "
                      "and no other user can reach the checkout";
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.err, row.err);
    EXPECT_EQ(changed_names(before, contents_of(dir_)), std::vector<std::string>{});
    EXPECT_EQ(read_file(path("secret.txt.gz")), earlier);
    EXPECT_EQ(read_file(path("packed")), earlier);
  }
}

// The output directory fills up while the job writes: a tmpfs a little
// larger than the input, mounted for this test alone.
TEST_F(FailedJobs, OutputDirectoryThatIsFull) {
  const std::string full = path("full");
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  SmallTmpfs tmpfs(full, 1 << 20);
  if (!tmpfs.mounted) GTEST_SKIP() << tmpfs.why;
  const std::string noSpace = std::strerror(ENOSPC);
  const std::string earlier = "precious earlier output\n";
  // Bytes that do not compress, so the output is as large as the input.
  const std::string bytes = random_bytes(700000, 9);
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> files;
    std::string err;
  };
  const Row rows[] = {
      {"compress",
       {"-6", "full/in.bin"},
       {{"in.bin", bytes}},
       prog_line("full/in.bin.gz: " + noSpace)},
      {"compress over an earlier output",
       {"-6", "full/in.bin"},
       {{"in.bin", bytes}, {"in.bin.gz", earlier}},
       prog_line("full/in.bin.gz: " + noSpace)},
      {"decompress over an earlier output",
       {"-d", "full/in.bin.gz"},
       {{"in.bin.gz", gzip_bytes(bytes, 1)}, {"in.bin", earlier}},
       prog_line("failed fwrite")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    for (const std::string& name : names_in(full)) std::remove((full + "/" + name).c_str());
    for (const auto& [name, data] : row.files) write_file(full + "/" + name, data);
    const auto before = contents_of(dir_);
    RunResult r = run(row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(changed_names(before, contents_of(dir_)), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quorvendalis_test
