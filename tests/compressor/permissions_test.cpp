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

// A user who owns a directory and an input in it points the output name at
// a file of root's elsewhere. Root's job replaces the link with an output of
// the user's, and root's file keeps its owner, bits and text.
TEST_F(Permissions, LinkAtTheOutputNameHandsNothingOver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a directory that another user owns";
  struct Row {
    const char* label;
    std::vector<std::string> args;
    const char* input;
    const char* output;
  };
  const Row rows[] = {
      {"compress", {"-6", "data"}, "data", "data.gz"},
      {"compress filtered", {"-f", "data"}, "data", "data.gz"},
      {"decompress", {"-d", "data.gz"}, "data.gz", "data"},
      {"decompress by the plain name", {"-d", "data"}, "data.gz", "data"},
  };
  const std::string text = "the user's own text\n";
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    const std::string d = row_dir(i);
    const std::string home = d + "/home";
    const std::string rootFile = d + "/root-only";
    write_file(rootFile, "root's secret\n");
    ASSERT_EQ(chmod(rootFile.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
    const std::string in = home + "/" + row.input;
    write_file(in, std::string(row.input).size() > 4 ? gzip_bytes(text) : text);
    ASSERT_EQ(chown(in.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(in.c_str(), 0666), 0);
    const std::string out = home + "/" + row.output;
    ASSERT_EQ(symlink(rootFile.c_str(), out.c_str()), 0);
    std::vector<std::string> args = row.args;
    args.back() = in;
    RunResult r = run_program(d, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const struct stat root = stat_of(rootFile);
    EXPECT_EQ(root.st_uid, 0u);
    EXPECT_EQ(root.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(rootFile), "root's secret\n");
    struct stat st;
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    bool ok = true;
    EXPECT_EQ(row.args[0] == "-d" ? read_file(out) : gunzip_bytes(read_file(out), &ok), text);
    EXPECT_TRUE(ok);
  }
}

// A link that cannot be replaced, in a directory the job may not write, is
// refused and not written through: the file it leads to stays as it was.
TEST_F(Permissions, LinkThatCannotBeReplacedIsRefused) {
  struct Row {
    std::vector<std::string> args;
    const char* input;
    const char* output;
    std::string err;
  };
  const Row rows[] = {
      {{"-6", "ro/data"}, "data", "data.gz", prog_line("can't gzopen ro/data.gz")},
      {{"-d", "ro/data.gz"}, "data.gz", "data", perror_line("ro/data.gz", ELOOP)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.args[0]);
    const std::string d = row_dir(i);
    const std::string ro = d + "/ro";
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    write_file(ro + "/" + row.input,
               std::string(row.input).size() > 4 ? gzip_bytes("text\n") : "text\n");
    write_file(d + "/open", "earlier\n");
    ASSERT_EQ(chmod((d + "/open").c_str(), 0666), 0);
    ASSERT_EQ(symlink("../open", (ro + "/" + row.output).c_str()), 0);
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    auto refused = [&ro] { return access(ro.c_str(), W_OK) != 0; };
    UnprivilegedRun run = run_unprivileged(d, row.args, "", refused);
    chmod(ro.c_str(), 0755);
    if (!run.ran) GTEST_SKIP() << "the run could not be bound by permissions here";
    EXPECT_EQ(run.r.status, 1);
    EXPECT_EQ(run.r.err, row.err);
    EXPECT_EQ(read_file(d + "/open"), "earlier\n");
  }
}

}  // namespace
}  // namespace quorvendalis_test
