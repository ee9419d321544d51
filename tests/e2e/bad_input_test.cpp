// SPDX-License-Identifier: Zlib
// Runs of the executable on inputs that are not what they should be: names
// that are directories, unreadable or hold a NUL byte, outputs on a full
// device or in a directory that may not be written. Each run must end with
// its message and status 1, and keep what it had already written.
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace {

using quorvendalis_test::file_exists;
using quorvendalis_test::gunzip_bytes;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::gzip_cut_at_a_read_end;
using quorvendalis_test::hit_file;
using quorvendalis_test::make_temp_dir;
using quorvendalis_test::prog_line;
using quorvendalis_test::program_path;
using quorvendalis_test::random_bytes;
using quorvendalis_test::read_file;
using quorvendalis_test::run_program;
using quorvendalis_test::run_unprivileged;
using quorvendalis_test::RunResult;
using quorvendalis_test::UnprivilegedRun;
using quorvendalis_test::write_file;
using quorvendalis_test::zlib_read_error;

// A run that goes to its end leaves header, hits and footer; one that stops early leaves header
// and hits alone. So the tests of failed searches expect kHeader plus lines, and a stray footer
// there fails them.
const std::string kHeader = quorvendalis_test::kHitFileHeader;
const std::string kFooter = quorvendalis_test::kHitFileFooter;
const char kDone[] = "Quorvendalis: Done successfully.\n";

// Mask "*" and no nested pattern: every line of every file is a hit.
const char kEveryLine[] = "*\n\n\n";

// The size test has to come first: with a shorter s the subtraction would wrap around and compare
// would throw std::out_of_range instead of answering false.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether path cannot be opened with mode by the current ids.
bool refused(const std::string& path, const char* mode) {
  // Opening is the real test, since the mode bits do not bind a privileged user. A mode starting
  // with w also creates or empties the file, so such a path must hold nothing worth keeping.
  FILE* f = std::fopen(path.c_str(), mode);
  if (f == nullptr) return true;
  std::fclose(f);
  // The successful open has just created the probe; removing it leaves the directory as it was.
  if (mode[0] == 'w') std::remove(path.c_str());
  return false;
}

const char kNoUnprivilegedIds[] =
    "permissions do not bind this user, its capabilities cannot be given up, and no other user "
    "can reach the checkout";

// The good file is listed on both sides of the bad entry: its hits must appear once, which shows
// both that the earlier work was kept and that the run did not go on past the failure.
TEST(BadInput, ListedDirectoryEndsTheRunWithZlibsReadError) {
  std::string dir = make_temp_dir();
  write_file(dir + "/a.txt", "first hit\n");
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  write_file(dir + "/list.lst", "a.txt\nsub\na.txt\n");
  // The wanted message comes from a helper that meets the same directory, so its wording is not
  // fixed here. Without an error to compare with, the test stops.
  const std::string text = zlib_read_error(dir, "sub");
  ASSERT_NE(text, "no read error");

  RunResult r = run_program(dir, {"list.lst"}, kEveryLine);
  EXPECT_EQ(r.status, 1);
  // A directory opens for reading on Linux, so the run gets as far as
  // decoding it, and the first read fails.
  EXPECT_EQ(r.err, prog_line(text));
  EXPECT_NE(r.out.find("Processing sub ...\nDoing DECODE from HDD to RAM ...\n"),
            std::string::npos);
  // Ending on this line means that nothing was reported for the third entry.
  EXPECT_TRUE(ends_with(r.out, "Doing DECODE from HDD to RAM ...\n")) << r.out;
  EXPECT_EQ(r.out.find(kDone), std::string::npos);
  EXPECT_EQ(hit_file(dir, 1), kHeader + "first hit\n");
}

TEST(BadInput, ListThatIsADirectoryCannotBeOpened) {
  std::string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/list.d").c_str(), 0755), 0);
  RunResult r = run_program(dir, {"list.d"}, kEveryLine);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out,
                        "Allocated memory for DEcoded file in MB: 96\n"
                        "Quorvendalis: Can't open list.d file.\n"))
      << r.out;
  // The hit file must not even exist: a list that cannot be opened has to end the run before any
  // hit file is created.
  EXPECT_FALSE(file_exists(dir + "/Quorvendalis.hits.pattern1.html"));
}

TEST(BadInput, UnreadableFiles) {
  std::string dir = make_temp_dir();
  write_file(dir + "/a.txt", "first hit\n");
  write_file(dir + "/secret.txt", "never read\n");
  write_file(dir + "/list.lst", "a.txt\nsecret.txt\na.txt\n");
  write_file(dir + "/secret.lst", "a.txt\n");
  ASSERT_EQ(chmod((dir + "/secret.txt").c_str(), 0), 0);
  ASSERT_EQ(chmod((dir + "/secret.lst").c_str(), 0), 0);
  // This probe tells run_unprivileged whether mode 0 really binds the ids in use. It serves for
  // secret.lst too, which has the same mode.
  auto secret = [&dir] { return refused(dir + "/secret.txt", "rb"); };

  UnprivilegedRun run = run_unprivileged(dir, {"list.lst"}, kEveryLine, secret);
  if (!run.ran) GTEST_SKIP() << kNoUnprivilegedIds;
  const RunResult& r = run.r;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "Quorvendalis: Can't open secret.txt file.\n")) << r.out;
  // An unreadable file fails at its opening, before it is announced; a directory opens, so its
  // Processing line does appear.
  EXPECT_EQ(r.out.find("Processing secret.txt"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(hit_file(dir, 1), kHeader + "first hit\n");

  UnprivilegedRun list = run_unprivileged(dir, {"secret.lst"}, kEveryLine, secret);
  // The first run has already shown that unprivileged ids can be had, so failing to get them now
  // is an error and no reason to skip.
  ASSERT_TRUE(list.ran);
  EXPECT_EQ(list.r.status, 1);
  EXPECT_TRUE(ends_with(list.r.out, "Quorvendalis: Can't open secret.lst file.\n")) << list.r.out;
}

TEST(BadInput, NameHoldingANulByteNamesNoFile) {
  std::string dir = make_temp_dir();
  // This file is the trap: a program that cut the listed name at its NUL byte would open it and
  // print its Processing line.
  write_file(dir + "/a", "not this file\n");
  write_file(dir + "/b.txt", "first hit\n");
  // The length must be given, or the string would end at the NUL. It is 6 bytes for the first
  // b.txt line, 4 for a, NUL, b and newline, and 6 for the last line: 16.
  write_file(dir + "/list.lst", std::string("b.txt\na\0b\nb.txt\n", 16));
  RunResult r = run_program(dir, {"list.lst"}, kEveryLine);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Processing a"), std::string::npos) << r.out;
  // Starting at size minus 2 steps over the final newline, so this finds the one before the last
  // line. If there is none, npos + 1 wraps to 0 and the tail is the whole output.
  const size_t last = r.out.rfind('\n', r.out.size() - 2);
  const std::string tail = r.out.substr(last + 1);
  // A search backwards from position 0 can match only there, so this is a prefix test. What the
  // message shows between the a and the closing words is left open.
  EXPECT_EQ(tail.rfind("Quorvendalis: Can't open a", 0), 0u) << tail;
  EXPECT_TRUE(ends_with(tail, " file.\n")) << tail;
  EXPECT_EQ(hit_file(dir, 1), kHeader + "first hit\n");
}

// Every write to /dev/full fails with ENOSPC. The search itself still completes, so the hit file
// has its footer although the status is 1.
TEST(BadInput, LostConsoleOutputKeepsTheHitFiles) {
  std::string dir = make_temp_dir();
  write_file(dir + "/a.txt.gz", gzip_bytes("one\ntwo\n"));
  write_file(dir + "/list.lst", "a.txt.gz\n");
  RunResult r = run_program(dir, {"list.lst"}, kEveryLine, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog_line("write error on standard output"));
  EXPECT_EQ(hit_file(dir, 1), kHeader + "one\ntwo\n" + kFooter);
}

// When the data stops inside a gzip stream, zlib can hand out what it has decoded as if at a
// normal end, and tell of the missing rest only through the result of gzclose. Both the search and
// the decompressor must check that result.
TEST(BadInput, GzipCutShortWhereAReadEndsIsNoSuccess) {
  std::string dir = make_temp_dir();
  const std::string cut = gzip_cut_at_a_read_end();
  ASSERT_FALSE(cut.empty());
  write_file(dir + "/cut.gz", cut);
  write_file(dir + "/list.lst", "cut.gz\n");
  RunResult r = run_program(dir, {"list.lst"}, "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog_line("failed gzclose"));
  EXPECT_EQ(r.out.find(kDone), std::string::npos);

  r = run_program(dir, {"-d", "cut.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog_line("failed gzclose"));
}

TEST(BadInput, GzipCutShortWhereAReadEndsOnStandardInputIsNoSuccess) {
  std::string dir = make_temp_dir();
  const std::string cut = gzip_cut_at_a_read_end();
  ASSERT_FALSE(cut.empty());
  // With options but no file name the job reads standard input, so the cut stream is passed as
  // input and no file is written.
  RunResult r = run_program(dir, {"-d", "-9"}, cut);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog_line("failed gzclose"));
}

// A compressor job whose output lands on a full device. Every job starts
// from first.txt and its gzip first.gz, and the row's inputs.
struct FullRow {
  const char* label;
  std::vector<std::string> args;
  std::string input;  // the job's input file, or standard input
  const char* full;   // the output name made a full device, or null for stdout
  std::string err;    // after the program's prefix
};

TEST(BadInput, CompressorOutputOnAFullDevice) {
  const std::string small = "a short text\n";
  // 983040 random bytes hardly compress, so the packed form is large as well and both directions
  // must write to the device long before the close. That moves the error from the close to a
  // write.
  const std::string big = random_bytes(3 * 327680, 7);
  const std::string noSpace = std::strerror(ENOSPC);
  const FullRow rows[] = {
      // Short output waits in zlib's buffer until the close.
      {"compress, short",
       {"first.txt", "in.txt", "last.txt"},
       small,
       "in.txt.gz",
       "failed gzclose"},
      {"compress, long",
       {"first.txt", "in.txt", "last.txt"},
       big,
       "in.txt.gz",
       "in.txt.gz: " + noSpace},
      // Short output waits in the C library's buffer until the close.
      {"decompress, short",
       {"-d", "first.gz", "in.gz", "last.gz"},
       gzip_bytes(small),
       "in",
       "failed fclose"},
      {"decompress, long",
       {"-d", "first.gz", "in.gz", "last.gz"},
       gzip_bytes(big),
       "in",
       "failed fwrite"},
      {"compress stdin, short", {}, small, nullptr, "failed gzclose"},
      {"compress stdin, long", {}, big, nullptr, "<fd:1>: " + noSpace},
      {"decompress stdin, short", {"-d", "-9"}, gzip_bytes(small), nullptr, "failed fclose"},
      {"decompress stdin, long", {"-d", "-9"}, gzip_bytes(big), nullptr, "failed fwrite"},
  };
  // Stays empty unless a device could not be made or opened. The loop then goes on, so the rows
  // that use standard output are still checked.
  std::string noDevice;
  for (const FullRow& row : rows) {
    SCOPED_TRACE(row.label);
    std::string dir = make_temp_dir();
    write_file(dir + "/first.txt", "first file\n");
    write_file(dir + "/first.gz", gzip_bytes("first file\n"));
    write_file(dir + "/last.txt", "last file\n");
    write_file(dir + "/last.gz", gzip_bytes("last file\n"));
    // The empty test guards args[0], which must not be read in an empty vector. Rows on standard
    // input do not use the name.
    std::string inName = row.args.empty() || row.args[0] != "-d" ? "in.txt" : "in.gz";
    RunResult r;
    if (row.full != nullptr) {
      write_file(dir + "/" + inName, row.input);
      // A link to /dev/full would be replaced, not written through: the
      // device itself stands at the name.
      const std::string device = dir + "/" + row.full;
      struct stat full;
      ASSERT_EQ(stat("/dev/full", &full), 0);
      // Making a device node takes privilege, and a file system mounted nodev lets it be made but
      // not opened. Opening it here finds both cases before the program runs.
      const int fd = mknod(device.c_str(), S_IFCHR | 0666, full.st_rdev) == 0
                         ? open(device.c_str(), O_WRONLY | O_CLOEXEC)
                         : -1;
      if (fd < 0) {
        // errno still belongs to whichever of mknod and open failed, as no other call has come
        // between.
        noDevice = std::strerror(errno);
        continue;
      }
      close(fd);
      r = run_program(dir, row.args);
    } else {
      r = run_program(dir, row.args, row.input, "/dev/full");
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, prog_line(row.err));
    // Rows on standard output have a single job, so there is no input file or neighbouring job to
    // look at.
    if (row.full == nullptr) continue;
    // The input stays, the job before is complete, the one after never ran.
    EXPECT_EQ(read_file(dir + "/" + inName), row.input);
    // Starts false so that only gunzip_bytes can report a whole stream.
    bool ok = false;
    if (row.args[0] == "-d") {
      EXPECT_EQ(read_file(dir + "/first"), "first file\n");
      EXPECT_FALSE(file_exists(dir + "/last"));
    } else {
      EXPECT_EQ(gunzip_bytes(read_file(dir + "/first.txt.gz"), &ok), "first file\n");
      EXPECT_TRUE(ok);
      EXPECT_FALSE(file_exists(dir + "/last.txt.gz"));
    }
  }
  // The skip waits until after the loop, since it leaves the test at once and would drop the rows
  // still to come.
  if (!noDevice.empty())
    GTEST_SKIP() << "the rows of a full device at an output name need one made there: " << noDevice;
}

TEST(BadInput, CompressorOutputInADirectoryThatMayNotBeWritten) {
  std::string dir = make_temp_dir();
  write_file(dir + "/first.txt", "first file\n");
  ASSERT_EQ(mkdir((dir + "/ro").c_str(), 0755), 0);
  write_file(dir + "/ro/a.txt", "plain\n");
  write_file(dir + "/ro/b.txt.gz", gzip_bytes("packed\n"));
  // Must follow the writes above: once the directory is read-only, a test run by an ordinary user
  // could not create files in it.
  ASSERT_EQ(chmod((dir + "/ro").c_str(), 0555), 0);
  // Only an attempt to create a file shows whether the directory's mode binds, hence a write probe
  // at a name that no job uses.
  auto readOnly = [&dir] { return refused(dir + "/ro/probe", "wb"); };

  UnprivilegedRun run =
      run_unprivileged(dir, {"first.txt", "ro/a.txt", "first.txt"}, kEveryLine, readOnly);
  if (!run.ran) GTEST_SKIP() << kNoUnprivilegedIds;
  EXPECT_EQ(run.r.status, 1);
  EXPECT_EQ(run.r.err, prog_line("can't gzopen ro/a.txt.gz"));
  bool ok = false;
  EXPECT_EQ(gunzip_bytes(read_file(dir + "/first.txt.gz"), &ok), "first file\n");
  EXPECT_TRUE(ok);

  run = run_unprivileged(dir, {"-d", "ro/b.txt.gz"}, kEveryLine, readOnly);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.r.status, 1);
  // Unlike the compressor's message, this one has no program prefix: it is the name as given, a
  // colon and the system's text for EACCES.
  EXPECT_EQ(run.r.err, std::string("ro/b.txt.gz: ") + std::strerror(EACCES) + "\n");

  // Nothing in the directory was touched.
  EXPECT_EQ(read_file(dir + "/ro/a.txt"), "plain\n");
  // Packing the same text again must give the same bytes for this comparison to hold.
  EXPECT_EQ(read_file(dir + "/ro/b.txt.gz"), gzip_bytes("packed\n"));
  EXPECT_FALSE(file_exists(dir + "/ro/a.txt.gz"));
  EXPECT_FALSE(file_exists(dir + "/ro/b.txt"));
}

}  // namespace
