// SPDX-License-Identifier: Zlib
// The output of a file job is no more open than its input: the input's
// permission bits whatever the umask, its owner and group where the run may
// give them, and only the owner's bits where the group cannot be given.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compressor_fixture.h"
#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace quorvendalis_test {
namespace {

using Permissions = CompressorTest;

// The user and group nobody and nogroup have on Debian.
constexpr uid_t kNobody = 65534;

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// One job in a fresh directory: the input of mode, and an earlier output of
// mode 0666 where earlier is set; returns the output's path.
std::string run_job(const std::string& d, bool decompress, mode_t mode, bool earlier,
                    RunResult* r) {
  const std::string in = d + (decompress ? "/f.gz" : "/f");
  const std::string out = d + (decompress ? "/f" : "/f.gz");
  write_file(in, decompress ? gzip_bytes("private text\n") : "private text\n");
  EXPECT_EQ(chmod(in.c_str(), mode), 0);
  if (earlier) {
    write_file(out, "earlier\n");
    EXPECT_EQ(chmod(out.c_str(), 0666), 0);
  }
  *r = run_program(d, {decompress ? "-d" : "-6", decompress ? "f.gz" : "f"});
  return out;
}

TEST_F(Permissions, OutputHasTheInputsBits) {
  const mode_t modes[] = {0600, 0640, 0644};
  size_t row = 0;
  for (const mode_t mask : {mode_t{0}, mode_t{022}}) {
    for (const mode_t mode : modes) {
      for (const bool decompress : {false, true}) {
        for (const bool earlier : {false, true}) {
          SCOPED_TRACE(std::string(decompress ? "decompress" : "compress") + ", mode " +
                       octal(mode) + ", umask " + octal(mask) +
                       (earlier ? ", over an earlier output" : ""));
          const std::string d = row_dir(row++);
          const mode_t before = umask(mask);
          RunResult r;
          const std::string out = run_job(d, decompress, mode, earlier, &r);
          umask(before);
          ASSERT_EQ(r.status, 0) << r.err;
          const struct stat st = stat_of(out);
          const struct stat in = stat_of(d + (decompress ? "/f.gz" : "/f"));
          EXPECT_EQ(st.st_mode & 07777, mode);
          EXPECT_EQ(st.st_uid, in.st_uid);
          EXPECT_EQ(st.st_gid, in.st_gid);
          EXPECT_EQ(in.st_mode & 07777, mode);
        }
      }
    }
  }
}

TEST_F(Permissions, OutputHasTheInputsOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make an input that another user owns";
  for (const bool decompress : {false, true}) {
    SCOPED_TRACE(decompress ? "decompress" : "compress");
    const std::string d = row_dir(decompress ? 1 : 0);
    write_file(d + "/f", "private text\n");
    write_file(d + "/f.gz", gzip_bytes("private text\n"));
    const std::string in = d + (decompress ? "/f.gz" : "/f");
    ASSERT_EQ(std::remove((d + (decompress ? "/f" : "/f.gz")).c_str()), 0);
    ASSERT_EQ(chown(in.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(in.c_str(), 0640), 0);
    RunResult r = run_program(d, {decompress ? "-d" : "-6", "f"});
    ASSERT_EQ(r.status, 0) << r.err;
    const struct stat st = stat_of(d + (decompress ? "/f" : "/f.gz"));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// An input whose group the run may not give: the output keeps the run's own
// group, and none of the group's and others' bits.
TEST_F(Permissions, WithoutTheInputsGroupOnlyTheOwnersBits) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can make an input of a group that the run is not in";
  const mode_t modes[] = {0640, 0644, 0604};
  size_t row = 0;
  for (const mode_t mode : modes) {
    for (const bool decompress : {false, true}) {
      SCOPED_TRACE(std::string(decompress ? "decompress" : "compress") + ", mode " + octal(mode));
      const std::string d = row_dir(row++);
      const std::string in = d + (decompress ? "/f.gz" : "/f");
      write_file(in, decompress ? gzip_bytes("private text\n") : "private text\n");
      ASSERT_EQ(chown(in.c_str(), 0, kNobody), 0);
      ASSERT_EQ(chmod(in.c_str(), mode), 0);
      RunResult r;
      if (!run_without_chown(d, {decompress ? "-d" : "-6", "f"}, &r))
        GTEST_SKIP() << "the capability to give files away cannot be given up here";
      ASSERT_EQ(r.status, 0) << r.err;
      const struct stat st = stat_of(d + (decompress ? "/f" : "/f.gz"));
      EXPECT_EQ(st.st_gid, getegid());
      EXPECT_EQ(st.st_mode & 07777, mode & 0700);
    }
  }
}

// Written in place, an output of several links is no more open afterwards
// than the input, and keeps its links.
TEST_F(Permissions, OutputOfSeveralLinksIsNarrowed) {
  write_file(path("f"), "private text\n");
  ASSERT_EQ(chmod(path("f").c_str(), 0640), 0);
  write_file(path("other"), "earlier\n");
  ASSERT_EQ(chmod(path("other").c_str(), 0666), 0);
  ASSERT_EQ(link(path("other").c_str(), path("f.gz").c_str()), 0);
  RunResult r = run({"-6", "f"});
  ASSERT_EQ(r.status, 0) << r.err;
  const struct stat st = stat_of(path("f.gz"));
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(path("other")), gzip_bytes("private text\n"));
}

}  // namespace
}  // namespace quorvendalis_test
