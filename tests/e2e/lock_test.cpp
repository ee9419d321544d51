// SPDX-License-Identifier: Zlib
// Two search runs at once. A run locks each regular hit file before it
// empties it; a second run in the same directory changes nothing and ends
// with its message, and the first run goes on unharmed. Hit files that are
// not regular files are shared without a lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process.h"
#include "test_support.h"

namespace {

using namespace quorvendalis_test;

const std::string kHeader = kHitFileHeader;
const std::string kFooter = kHitFileFooter;

const char kInUse[] = "Quorvendalis: Hit files in this directory are in use by another run.\n";

// A directory whose hit file 4 is a FIFO: a run opening it waits there until
// the test reads it, holding hit files 1 to 3 locked.
std::string dir_with_fifo_hit_file() {
  const std::string dir = make_temp_dir();
  write_file(dir + "/a.txt", "first line\nsecond line\n");
  write_file(dir + "/list.lst", "a.txt\n");
  EXPECT_EQ(mkfifo((dir + "/" + hit_file_name(4)).c_str(), 0644), 0);
  return dir;
}

// Whether another process holds the lock on the file at path.
bool locked_elsewhere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// Starts a run in dir and waits until it holds hit files 1 to 3 and waits
// for a reader of hit file 4.
StartedRun start_held_run(const std::string& dir) {
  StartedRun run = start_with(dir, {"list.lst"}, Stream::kCaptured, "*\n\n\n", Stream::kCaptured,
                              Stream::kCaptured);
  EXPECT_TRUE(wait_until([&] { return locked_elsewhere(dir + "/" + hit_file_name(3)); }));
  return run;
}

// Lets the held run go on: the test reads hit file 4 until the run closes it,
// waiting at most about twenty seconds for each piece.
RunResult release(const StartedRun& run, const std::string& dir, std::string* fifoBytes) {
  const int fd = open((dir + "/" + hit_file_name(4)).c_str(), O_RDONLY | O_NONBLOCK);
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, 20000) <= 0) break;
    char block[4096];
    const ssize_t got = read(fd, block, sizeof block);
    if (got <= 0 && !(got < 0 && errno == EAGAIN)) break;
    if (got > 0) fifoBytes->append(block, static_cast<size_t>(got));
  }
  if (fd >= 0) close(fd);
  return finish_in_time(run);
}

const std::string kFirstHits = "first line\nsecond line\n";

struct LockRow {
  const char* label;
  bool fileOneToDevNull;  // hit file 1 of both directories links to /dev/null
  bool sameDirectory;     // the second run starts beside the first
  int secondStatus;
};

TEST(HitFileLock, TwoRunsAtOnce) {
  const LockRow rows[] = {
      {"second run in the same directory", false, true, 1},
      {"second run in the same directory, hit file 1 is /dev/null", true, true, 1},
      {"second run elsewhere", false, false, 0},
      // /dev/null is one file for every directory; locking it would keep
      // the second run out.
      {"second run elsewhere, both hit files 1 are /dev/null", true, false, 0},
  };
  for (const LockRow& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string dir = dir_with_fifo_hit_file();
    const std::string other = row.sameDirectory ? dir : make_temp_dir();
    if (!row.sameDirectory) {
      write_file(other + "/a.txt", "other line\n");
      write_file(other + "/list.lst", "a.txt\n");
    }
    if (row.fileOneToDevNull) {
      ASSERT_EQ(symlink("/dev/null", (dir + "/" + hit_file_name(1)).c_str()), 0);
      if (!row.sameDirectory) {
        ASSERT_EQ(symlink("/dev/null", (other + "/" + hit_file_name(1)).c_str()), 0);
      }
    }
    const StartedRun first = start_held_run(dir);
    std::string before[4];
    for (int n = 1; n <= 3; ++n) before[n - 1] = hit_file(dir, n);

    const RunResult second = finish_in_time(start_with(
        other, {"list.lst"}, Stream::kCaptured, "*\n\n\n", Stream::kCaptured, Stream::kCaptured));
    EXPECT_EQ(second.status, row.secondStatus);
    EXPECT_EQ(second.err, "");
    if (row.sameDirectory) {
      ASSERT_GE(second.out.size(), sizeof kInUse - 1);
      EXPECT_EQ(second.out.substr(second.out.size() - (sizeof kInUse - 1)), kInUse);
      for (int n = 1; n <= 3; ++n) EXPECT_EQ(hit_file(dir, n), before[n - 1]) << n;
    } else {
      EXPECT_EQ(second.out.find(kInUse), std::string::npos);
      if (!row.fileOneToDevNull) {
        EXPECT_EQ(hit_file(other, 1), kHeader + "other line\n" + kFooter);
      }
    }

    std::string fifoBytes;
    const RunResult done = release(first, dir, &fifoBytes);
    EXPECT_EQ(done.status, 0);
    EXPECT_NE(done.out.find("Quorvendalis: Done successfully.\n"), std::string::npos);
    if (!row.fileOneToDevNull) {
      EXPECT_EQ(hit_file(dir, 1), kHeader + kFirstHits + kFooter);
    }
    EXPECT_EQ(hit_file(dir, 2), kHeader);
    EXPECT_EQ(fifoBytes, kHeader);
  }
}

// A run that finds any of the four files locked, not only the first, leaves
// all four as they were: it locks every one before it empties any.
TEST(HitFileLock, ALaterLockedFileLeavesEveryFileAsItWas) {
  for (int locked = 1; locked <= 4; ++locked) {
    SCOPED_TRACE("hit file " + std::to_string(locked) + " locked");
    const std::string dir = make_temp_dir();
    write_file(dir + "/a.txt", "a line\n");
    write_file(dir + "/list.lst", "a.txt\n");
    for (int n = 1; n <= 4; ++n)
      write_file(dir + "/" + hit_file_name(n), "old " + std::to_string(n));
    const int fd = open((dir + "/" + hit_file_name(locked)).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult r = run_program(dir, {"list.lst"}, "*\n\n\n");
    close(fd);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), sizeof kInUse - 1);
    EXPECT_EQ(r.out.substr(r.out.size() - (sizeof kInUse - 1)), kInUse);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(hit_file(dir, n), "old " + std::to_string(n)) << n;
  }
}

}  // namespace
