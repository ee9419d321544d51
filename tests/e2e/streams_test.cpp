// SPDX-License-Identifier: Zlib
// Runs of the executable whose standard streams are closed at start, or whose
// console is a pipe that nobody reads any more. No console text or message
// may land in a hit file or an output file, and lost console output ends the
// run with status 1 instead of killing it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace {

using namespace quorvendalis_test;

const std::string kHeader = kHitFileHeader;
const std::string kFooter = kHitFileFooter;

// Mask "*" and no nested pattern: every line of every file is a hit.
const char kEveryLine[] = "*\n\n\n";

struct SearchRow {
  const char* label;
  const char* list;
  Stream in, out, err;
  int status;
  std::string err_text;  // checked when standard error is captured
  std::string hits1;     // what hit file 1 holds after the run
};

TEST(StandardStreams, SearchRuns) {
  const std::string lines = "one\ntwo\n";
  const std::string text = "line of a file that is cut short\n";
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += text;
  const std::string gz = gzip_bytes(long_text);
  const std::string complete = kHeader + lines + kFooter;
  const SearchRow rows[] = {
      {"standard output closed", "a.txt\n", Stream::kCaptured, Stream::kClosed, Stream::kCaptured,
       1, prog_line("write error on standard output"), complete},
      {"console pipe without a reader", "a.txt\n", Stream::kCaptured, Stream::kNoReader,
       Stream::kCaptured, 1, prog_line("write error on standard output"), complete},
      {"standard output and standard error closed", "a.txt\n", Stream::kCaptured, Stream::kClosed,
       Stream::kClosed, 1, "", complete},
      // The decode failure's message has no stream to go to; it must not
      // go into a hit file.
      {"standard error closed, a decode failure", "a.txt\ncut.gz\n", Stream::kCaptured,
       Stream::kCaptured, Stream::kClosed, 1, "", kHeader + lines},
      {"standard error a pipe without a reader, a decode failure", "a.txt\ncut.gz\n",
       Stream::kCaptured, Stream::kCaptured, Stream::kNoReader, 1, "", kHeader + lines},
      // Pattern entry sees the end of its input: no pattern set is used.
      {"standard input closed", "a.txt\n", Stream::kClosed, Stream::kCaptured, Stream::kCaptured, 0,
       "", kHeader},
  };
  for (const SearchRow& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string dir = make_temp_dir();
    write_file(dir + "/a.txt", lines);
    write_file(dir + "/cut.gz", gz.substr(0, gz.size() / 2));
    write_file(dir + "/list.lst", row.list);
    const RunResult o = run_with(dir, {"list.lst"}, row.in, kEveryLine, row.out, row.err);
    EXPECT_EQ(o.status, row.status);
    if (row.err == Stream::kCaptured) {
      EXPECT_EQ(o.err, row.err_text);
    }
    EXPECT_EQ(hit_file(dir, 1), row.hits1);
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(hit_file(dir, n), kHeader);
    if (row.out != Stream::kCaptured) continue;
    if (row.in == Stream::kClosed) {
      // One prompt, answered by the end of input.
      const std::string prompt = "Input Pattern1(hit only 'Enter' to skip): ";
      const size_t at = o.out.find(prompt);
      ASSERT_NE(at, std::string::npos) << o.out;
      EXPECT_EQ(o.out.find("Input Pattern", at + prompt.size()), std::string::npos);
      EXPECT_NE(o.out.find("Processing a.txt ...\n"), std::string::npos);
      EXPECT_NE(o.out.find("Quorvendalis: Done successfully.\n"), std::string::npos);
    }
  }
}

// With standard output and standard error in one file, as a log of the run
// has them, a decode failure's message comes after every line printed
// before it, not inside them.
TEST(StandardStreams, SearchRunFailureComesAfterTheConsoleText) {
  std::string lines;
  for (int i = 0; i < 500; ++i) lines += "hit line " + std::to_string(i) + " of the first file\n";
  const std::string gz = gzip_bytes(lines);
  const std::string dir = make_temp_dir();
  write_file(dir + "/a.txt", lines);
  write_file(dir + "/cut.gz", gz.substr(0, gz.size() / 2));
  write_file(dir + "/list.lst", "a.txt\ncut.gz\n");
  const RunResult r = run_shell(dir, "\"$Q\" list.lst > both 2>&1", kEveryLine);
  EXPECT_EQ(r.status, 1);
  const std::string both = read_file(dir + "/both");
  const std::string end =
      "Processing cut.gz ...\nDoing DECODE from HDD to RAM ...\n" + prog_line("failed gzclose");
  ASSERT_GE(both.size(), end.size());
  EXPECT_EQ(both.substr(both.size() - end.size()), end);
  EXPECT_NE(both.find("000,000,500 hit line 499 of the first file\n"), std::string::npos);
}

struct FilterRow {
  const char* label;
  std::vector<std::string> args;
  std::string input;
  Stream out;
  std::string err;  // the whole of standard error
  Stream in = Stream::kCaptured;
};

TEST(StandardStreams, CompressorFilters) {
  const std::string small = "a short text\n";
  const std::string big = random_bytes(3 * 327680, 11);
  const std::string broken = std::strerror(EPIPE);
  const std::string badFd = std::strerror(EBADF);
  const FilterRow rows[] = {
      // Short output waits in zlib's or the C library's buffer until the close.
      {"compress, short, no reader", {}, small, Stream::kNoReader, prog_line("failed gzclose")},
      {"compress, long, no reader", {}, big, Stream::kNoReader, prog_line("<fd:1>: " + broken)},
      {"decompress, short, no reader",
       {"-d", "-9"},
       gzip_bytes(small),
       Stream::kNoReader,
       prog_line("failed fclose")},
      {"decompress, long, no reader",
       {"-d", "-9"},
       gzip_bytes(big),
       Stream::kNoReader,
       prog_line("failed fwrite")},
      {"compress, long, standard output closed",
       {},
       big,
       Stream::kClosed,
       prog_line("<fd:1>: " + badFd)},
      {"decompress, long, standard output closed",
       {"-d", "-9"},
       gzip_bytes(big),
       Stream::kClosed,
       prog_line("failed fwrite")},
      // A closed input is a read error, not an empty input.
      {"compress, standard input closed",
       {},
       "",
       Stream::kCaptured,
       "fread: " + badFd + "\n",
       Stream::kClosed},
      {"decompress, standard input closed",
       {"-d", "-9"},
       "",
       Stream::kCaptured,
       prog_line("<fd:0>: " + badFd),
       Stream::kClosed},
  };
  for (const FilterRow& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string dir = make_temp_dir();
    const RunResult o = run_with(dir, row.args, row.in, row.input, row.out, Stream::kCaptured);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, row.err);
  }
}

// A file job with standard output and standard error closed: the files it
// opens take none of their places, so a failure message cannot land in the
// output it is writing.
TEST(StandardStreams, FileJobWithClosedStreamsKeepsItsOutputClean) {
  const std::string dir = make_temp_dir();
  std::string text;
  for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i * 7919) + " of the text\n";
  std::string damaged = gzip_bytes(text);
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
    damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  write_file(dir + "/bad.gz", damaged);
  const RunResult o =
      run_with(dir, {"-d", "bad.gz"}, Stream::kCaptured, "", Stream::kClosed, Stream::kClosed);
  EXPECT_EQ(o.status, 1);
  // Damaged data may decode to wrong bytes before zlib notices; the message
  // is what must be missing.
  const std::string partial = read_file(dir + "/bad");
  EXPECT_LT(partial.size(), text.size());
  EXPECT_EQ(partial.find(program_path()), std::string::npos);
}

}  // namespace
