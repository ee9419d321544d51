// SPDX-License-Identifier: Zlib
// Runs ended by SIGINT, SIGTERM or SIGHUP. A search run leaves every hit file
// with its header and whole hit lines only, no footer; a compressor job
// leaves its output name as it was and keeps its input. Either then ends by the
// signal itself. Once the final report has begun, the run completes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace {

using namespace quorvendalis_test;

const std::string kHeader = kHitFileHeader;
const std::string kFooter = kHitFileFooter;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A FIFO the test holds open for reading and writing: a run that reads it
// waits for data that never comes, and never sees its end.
struct HeldFifo {
  int fd = -1;
  explicit HeldFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) == 0) fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~HeldFifo() {
    if (fd >= 0) close(fd);
  }
  // Bytes written to it that no reader has taken yet.
  int unread() const {
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
  }
};

// The hit file is the header and then whole lines of want, in order, from
// its first line on.
void expect_header_and_whole_lines(const std::string& file, const std::string& want) {
  ASSERT_GE(file.size(), kHeader.size());
  EXPECT_EQ(file.substr(0, kHeader.size()), kHeader);
  const std::string lines = file.substr(kHeader.size());
  EXPECT_EQ(want.compare(0, lines.size(), lines), 0);
  EXPECT_TRUE(lines.empty() || lines.back() == '\n');
}

std::string signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Hit lines the console shows whole, behind their numbers.
size_t console_hits(const std::string& console) {
  size_t count = 0;
  for (size_t at = console.find(" hit line "); at != std::string::npos;
       at = console.find(" hit line ", at + 1))
    if (console.find('\n', at) != std::string::npos) ++count;
  return count;
}

size_t lines_in(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// A run interrupted while it waits: for a listed FIFO, after the first
// file's hits, or for a console pipe that nobody reads, in the middle of a
// scan. The hit lines the console had taken whole must be in the file,
// though they wait for no flush: the interrupt writes them out.
TEST(Interrupts, SearchRunKeepsWholeLines) {
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "hit line " + std::to_string(i) + "\n";
  for (const bool console : {false, true}) {
    for (int sig : kSignals) {
      SCOPED_TRACE(std::string(console ? "waiting on the console, " : "waiting on a FIFO, ") +
                   signal_name(sig));
      const std::string dir = make_temp_dir();
      const std::string want = console ? many : "hit line 1\nhit line 2\n";
      write_file(dir + "/a.txt", want);
      HeldFifo fifo(dir + "/fifo");
      ASSERT_GE(fifo.fd, 0);
      write_file(dir + "/list.lst", "a.txt\nfifo\n");
      int pipeFds[2] = {-1, -1};
      ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
      StartedRun run;
      run.work = make_temp_dir();
      write_file(run.work + "/in", "*\n\n*nothing*\n\n\n");
      // Set 1 takes every line, set 2 none, so only file 1 gets hits.
      const int in = open((run.work + "/in").c_str(), O_RDONLY | O_CLOEXEC);
      const int fds[3] = {in, console ? pipeFds[1] : open("/dev/null", O_WRONLY | O_CLOEXEC),
                          open("/dev/null", O_WRONLY | O_CLOEXEC)};
      run.pid = start_program(dir, {"list.lst"}, fds);
      for (int fd : fds) close(fd);
      close(pipeFds[1]);
      const std::string stat = "/proc/" + std::to_string(run.pid) + "/stat";
      EXPECT_TRUE(wait_until([&] {
        if (!console) return hit_file(dir, 1) == kHeader + want;
        int n = -1;
        const std::string st = read_file(stat);
        const size_t paren = st.rfind(')');
        return ioctl(pipeFds[0], FIONREAD, &n) == 0 && n > 32768 && paren != std::string::npos &&
               st.compare(paren + 1, 3, " S ") == 0;
      }));
      kill(run.pid, sig);
      std::string shown;
      for (;;) {
        char block[65536];
        const ssize_t got = read(pipeFds[0], block, sizeof block);
        if (got <= 0) break;
        shown.append(block, static_cast<size_t>(got));
      }
      close(pipeFds[0]);
      const RunResult o = finish_in_time(run);
      EXPECT_EQ(o.status, 128 + sig);
      const std::string file = hit_file(dir, 1);
      expect_header_and_whole_lines(file, want);
      if (console) {
        EXPECT_GT(console_hits(shown), 0u);
        EXPECT_GE(lines_in(file.substr(kHeader.size())), console_hits(shown));
        EXPECT_LT(lines_in(file.substr(kHeader.size())), lines_in(want));
      } else {
        EXPECT_EQ(file, kHeader + want);
      }
      for (int n = 2; n <= 4; ++n) EXPECT_EQ(hit_file(dir, n), kHeader);
    }
  }
}

// Hit file 1 is a FIFO that holds one page: the header and the hit lines
// fill it to ten bytes short of full, so the footer of the final report waits
// until the test reads. An interrupt sent then must not end the run.
TEST(Interrupts, FinalReportCompletes) {
  for (int sig : kSignals) {
    SCOPED_TRACE(signal_name(sig));
    const std::string dir = make_temp_dir();
    const std::string fifoPath = dir + "/" + hit_file_name(1);
    ASSERT_EQ(mkfifo(fifoPath.c_str(), 0644), 0);
    const int fd = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (fcntl(fd, F_SETPIPE_SZ, 4096) != 4096) {
      close(fd);
      GTEST_SKIP() << "a FIFO of one page cannot be made here";
    }
    std::string hits;
    while (hits.size() + 100 <= 4096 - 10 - kHeader.size()) hits += std::string(99, 'h') + "\n";
    hits += std::string(4096 - 10 - kHeader.size() - hits.size() - 1, 'l') + "\n";
    write_file(dir + "/a.txt", hits);
    write_file(dir + "/list.lst", "a.txt\n");
    const StartedRun run = start_with(dir, {"list.lst"}, Stream::kCaptured, "*\n\n\n",
                                      Stream::kCaptured, Stream::kCaptured);
    // Full but for ten bytes, and the run asleep: it waits to write the footer.
    const std::string stat = "/proc/" + std::to_string(run.pid) + "/stat";
    EXPECT_TRUE(wait_until([&] {
      int n = -1;
      if (ioctl(fd, FIONREAD, &n) != 0 || n != 4086) return false;
      const std::string s = read_file(stat);
      const size_t paren = s.rfind(')');
      return paren != std::string::npos && s.compare(paren + 1, 3, " S ") == 0;
    }));
    kill(run.pid, sig);
    std::string got;
    fcntl(fd, F_SETFL, 0);
    for (;;) {
      char block[4096];
      const ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) break;
      got.append(block, static_cast<size_t>(n));
    }
    close(fd);
    const RunResult o = finish_in_time(run);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Quorvendalis: Done successfully.\n"), std::string::npos);
    EXPECT_EQ(got, kHeader + hits + kFooter);
  }
}

struct JobRow {
  const char* label;
  std::vector<std::string> args;
  const char* fifo;     // the job's input, a FIFO the test holds
  const char* partial;  // the output the interrupted job was writing
  const char* done;     // the output of the job before it, complete
  // What stands at the output's name before the run and is the user's, not
  // the job's, to remove: nothing, a FIFO, a link to /dev/null, or a file.
  mode_t kept = 0;
};

const char kEarlier[] = "earlier output\n";

TEST(Interrupts, CompressorJobLeavesItsOutputNameAsItWas) {
  const JobRow rows[] = {
      {"compress", {"-6", "first.txt", "p"}, "p", "p.gz", "first.txt.gz"},
      {"decompress", {"-d", "first.gz", "q.gz"}, "q.gz", "q", "first"},
      {"compress into a FIFO", {"-6", "first.txt", "p"}, "p", "p.gz", "first.txt.gz", S_IFIFO},
      {"decompress through a link to /dev/null",
       {"-d", "first.gz", "q.gz"},
       "q.gz",
       "q",
       "first",
       S_IFLNK},
      {"compress over an earlier output",
       {"-6", "first.txt", "p"},
       "p",
       "p.gz",
       "first.txt.gz",
       S_IFREG},
      {"decompress over an earlier output",
       {"-d", "first.gz", "q.gz"},
       "q.gz",
       "q",
       "first",
       S_IFREG},
  };
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the input\n";
  const std::string gz = gzip_bytes(text);
  for (const JobRow& row : rows) {
    for (int sig : kSignals) {
      SCOPED_TRACE(std::string(row.label) + ", " + signal_name(sig));
      const std::string dir = make_temp_dir();
      write_file(dir + "/first.txt", "first file\n");
      write_file(dir + "/first.gz", gzip_bytes("first file\n"));
      HeldFifo fifo(dir + "/" + row.fifo);
      ASSERT_GE(fifo.fd, 0);
      const std::string partial = dir + "/" + row.partial;
      // Held open for reading, a FIFO output takes what the job writes.
      HeldFifo out(row.kept == S_IFIFO ? partial : dir + "/unused");
      ASSERT_GE(out.fd, 0);
      if (row.kept == S_IFLNK) {
        ASSERT_EQ(symlink("/dev/null", partial.c_str()), 0);
      }
      if (row.kept == S_IFREG) write_file(partial, kEarlier);
      const std::vector<std::string> names = names_in(dir);
      // Part of the input: once the job has taken it, it is writing its
      // output and waits for more.
      const std::string part = row.args[0] == "-d" ? gz.substr(0, gz.size() / 2) : text;
      ASSERT_EQ(write(fifo.fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
      const StartedRun run =
          start_with(dir, row.args, Stream::kCaptured, "", Stream::kCaptured, Stream::kCaptured);
      EXPECT_TRUE(wait_until([&] { return fifo.unread() == 0; }));
      kill(run.pid, sig);
      const RunResult o = finish_in_time(run);
      EXPECT_EQ(o.status, 128 + sig);
      EXPECT_EQ(o.err, "");
      struct stat st;
      if (row.kept == 0) {
        EXPECT_FALSE(lstat(partial.c_str(), &st) == 0);
      } else {
        ASSERT_EQ(lstat(partial.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, row.kept);
      }
      if (row.kept == S_IFREG) {
        EXPECT_EQ(read_file(partial), kEarlier);
      }
      // The job before is complete; the interrupted one leaves nothing of its own.
      std::vector<std::string> after = names;
      after.push_back(row.done);
      std::sort(after.begin(), after.end());
      EXPECT_EQ(names_in(dir), after);
    }
  }
}

}  // namespace
