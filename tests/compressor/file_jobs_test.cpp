// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "compressor_fixture.h"
#include "test_support.h"

namespace quorvendalis_test {
namespace {

using FileJobs = CompressorTest;

// Larger than two transfer buffers, so every job crosses buffer boundaries.
constexpr size_t kBig = 2 * 327680 + 12345;

// One compression setting: the option words put before the file names, and the level and strategy
// that zlib must be given to produce the same bytes.
struct LevelRow {
  std::vector<std::string> options;
  int level;
  int strategy;
};

// An option changes only its own setting and the other keeps its default: the empty row expects
// level 6 with the default strategy, "-f" alone stays at level 6, and "-9" alone keeps the default
// strategy.
const LevelRow kLevelRows[] = {
    {{"-1"}, 1, Z_DEFAULT_STRATEGY},   {{}, 6, Z_DEFAULT_STRATEGY},
    {{"-9"}, 9, Z_DEFAULT_STRATEGY},   {{"-f"}, 6, Z_FILTERED},
    {{"-2", "-h"}, 2, Z_HUFFMAN_ONLY}, {{"-r", "-7"}, 7, Z_RLE},
};

// Compresses a file under each setting, compares the result with zlib's own bytes, then deletes
// the original and restores it from the .gz. Both directions must leave their input in place.
TEST_F(FileJobs, RoundTripAtLevelsAndStrategies) {
  const std::string data = sample_text(kBig, 7);
  for (size_t i = 0; i < std::size(kLevelRows); ++i) {
    const LevelRow& row = kLevelRows[i];
    SCOPED_TRACE(i);
    std::string d = row_dir(i);
    write_file(d + "/a.bin", data);
    // A second name keeps the command line away from the lone-argument rule.
    write_file(d + "/b.bin", "b");
    std::vector<std::string> args = row.options;
    args.push_back("a.bin");
    args.push_back("b.bin");
    RunResult r = run_program(d, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/a.bin"), data);
    std::string gz = read_file(d + "/a.bin.gz");
    // A round trip succeeds at whatever level was used, so only this exact comparison shows that
    // the options reached zlib.
    EXPECT_EQ(gz, gzip_bytes(data, row.level, row.strategy));
    bool ok = false;
    EXPECT_EQ(gunzip_bytes(gz, &ok), data);
    EXPECT_TRUE(ok);

    // Compression keeps a.bin, so without this removal the check after "-d" could pass on the
    // original file.
    ASSERT_EQ(std::remove((d + "/a.bin").c_str()), 0);
    r = run_program(d, {"-d", "a.bin.gz"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d + "/a.bin"), data);
    EXPECT_EQ(read_file(d + "/a.bin.gz"), gz);
  }
}

// No input bytes must still give a valid gzip stream, with a header and a trailer, and
// decompressing it must give a file that exists and is empty.
TEST_F(FileJobs, EmptyFileRoundTrip) {
  write_file(path("e"), "");
  RunResult r = run({"-6", "e"});
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  std::string gz = read_file(path("e.gz"));
  EXPECT_FALSE(gz.empty());
  EXPECT_EQ(gunzip_bytes(gz, &ok), "");
  EXPECT_TRUE(ok);
  // The e left from compression is already empty, so old text is put there to show that the job
  // really replaces it.
  write_file(path("e"), "stale");
  r = run({"-d", "e"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(path("e")));
  EXPECT_EQ(read_file(path("e")), "");
}

struct NameRow {
  const char* given;   // the name on the command line
  const char* input;   // the file that must be read
  const char* output;  // the file that must be written
};

// A name of more than three characters that ends in ".gz" is the input, and the output is that
// name less one suffix. For any other name ".gz" is added to find the input, and the name itself
// is the output. So "x.gz" gives "x", while ".gz", with just three characters, reads ".gz.gz". The
// suffix is matched by case, and the length counts the directory part too, so "sub/.gz" is cut to
// "sub/".
const NameRow kNameRows[] = {
    {"a.txt.gz", "a.txt.gz", "a.txt"},
    {"a.txt", "a.txt.gz", "a.txt"},
    {".gz", ".gz.gz", ".gz"},
    {"x.gz", "x.gz", "x"},
    {"gz", "gz.gz", "gz"},
    {"a.GZ", "a.GZ.gz", "a.GZ"},
    {"a.gz.gz", "a.gz.gz", "a.gz"},
    {"sub/b.gz", "sub/b.gz", "sub/b"},
    {"sub/.gz", "sub/.gz", "sub/"},
};

// Only the expected input is written in each row's directory, so a job that works out another name
// finds nothing to open.
TEST_F(FileJobs, DecompressionNames) {
  for (size_t i = 0; i < std::size(kNameRows); ++i) {
    const NameRow& row = kNameRows[i];
    SCOPED_TRACE(row.given);
    std::string d = row_dir(i);
    // Made for every row, so that the output "sub/" names a directory that exists and the failure
    // is EISDIR, not ENOENT.
    ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
    std::string data = "text of " + std::string(row.given) + "\n";
    std::string gz = gzip_bytes(data);
    write_file(d + "/" + row.input, gz);
    RunResult r = run_program(d, {"-d", row.given});
    std::string out = d + "/" + row.output;
    if (std::string(row.output).back() == '/') {
      // "sub/.gz" has four characters, so the output is the directory itself.
      EXPECT_EQ(r.status, 1);
      // The message carries the name as given on the command line, not the output name worked out
      // from it.
      EXPECT_EQ(r.err, perror_line(row.given, EISDIR));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(out), data);
    EXPECT_EQ(read_file(d + "/" + row.input), gz);
  }
}

// The three-character name goes both ways: compressing adds a suffix as usual, and "-d .gz" treats
// the name as the output and reads ".gz.gz".
TEST_F(FileJobs, CompressingTheNameGzAndBack) {
  write_file(path(".gz"), "dot gz\n");
  RunResult r = run({"-6", ".gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  EXPECT_EQ(gunzip_bytes(read_file(path(".gz.gz")), &ok), "dot gz\n");
  EXPECT_TRUE(ok);
  ASSERT_EQ(std::remove(path(".gz").c_str()), 0);
  r = run({"-d", ".gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path(".gz")), "dot gz\n");
}

TEST_F(FileJobs, ExistingOutputsAreOverwritten) {
  write_file(path("a.txt"), "new\n");
  // Much longer than the new result, so a job that wrote over the start without dropping the rest
  // would leave a tail of 'o' behind.
  write_file(path("a.txt.gz"), std::string(100000, 'o'));
  RunResult r = run({"-9", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("a.txt.gz")), gzip_bytes("new\n", 9, Z_DEFAULT_STRATEGY));
  write_file(path("a.txt"), std::string(100000, 'o'));
  r = run({"-d", "a.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("a.txt")), "new\n");
}

// A complete job replaces the output name. A symbolic link there is replaced
// itself, by the output, and what it led to is left alone, a device as much as
// a file; a file of several links is written in place and keeps them all.
TEST_F(FileJobs, OutputNameReplacesALinkAndKeepsHardLinks) {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    const char* output;
    const char* link;  // a symbolic link's target, or null for a hard link
  };
  const Row rows[] = {
      {"compress over a symbolic link", {"-6", "a.txt"}, "a.txt.gz", "kept/real"},
      {"decompress over a symbolic link", {"-d", "b.gz"}, "b", "kept/real"},
      {"compress over a symbolic link to a device", {"-6", "a.txt"}, "a.txt.gz", "/dev/null"},
      {"compress over a dangling symbolic link", {"-6", "a.txt"}, "a.txt.gz", "kept/none"},
      {"compress into a file of two links", {"-6", "a.txt"}, "a.txt.gz", nullptr},
      {"decompress into a file of two links", {"-d", "b.gz"}, "b", nullptr},
  };
  const std::string text = sample_text(100000, 3);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.label);
    std::string d = row_dir(i);
    ASSERT_EQ(mkdir((d + "/kept").c_str(), 0755), 0);
    write_file(d + "/a.txt", text);
    write_file(d + "/b.gz", gzip_bytes(text));
    const std::string out = d + "/" + row.output;
    const std::string other = d + "/kept/real";
    write_file(other, "earlier\n");
    if (row.link != nullptr) {
      // A relative target is resolved from the directory that holds the link, so "kept/real" leads
      // to the file inside this row's directory.
      ASSERT_EQ(symlink(row.link, out.c_str()), 0);
    } else {
      ASSERT_EQ(link(other.c_str(), out.c_str()), 0);
    }
    RunResult r = run_program(d, row.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string want = row.args[0] == "-d" ? text : gzip_bytes(text);
    struct stat st;
    // lstat looks at the name itself; stat would follow a symbolic link left in place and report a
    // regular file all the same.
    ASSERT_EQ(lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, row.link != nullptr ? 1u : 2u);
    EXPECT_EQ(read_file(out), want);
    // Through a hard link both names share one file, so the new bytes must show here too; behind a
    // symbolic link the earlier text must remain.
    EXPECT_EQ(read_file(other), row.link != nullptr ? "earlier\n" : want);
    std::vector<std::string> names = {"a.txt", "b.gz", row.output, "kept"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(d), names);
    // In the dangling row this also shows that the job did not create "kept/none" through the
    // link.
    EXPECT_EQ(names_in(d + "/kept"), std::vector<std::string>{"real"});
  }
}

TEST_F(FileJobs, NonGzipInputIsCopiedUnchanged) {
  // The gzip magic is 1f 8b, so these two bytes miss it by one bit pattern in the second byte:
  // matching the first byte alone must not be enough to treat the input as gzip.
  const std::string data = random_bytes(kBig, 3).replace(0, 2, "\x1f\x8a");
  write_file(path("plain.gz"), data);
  RunResult r = run({"-d", "plain.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("plain")), data);
  EXPECT_EQ(read_file(path("plain.gz")), data);
}

// A gzip file may hold several members end to end; the output is their texts joined, even where
// the members were made at different levels.
TEST_F(FileJobs, ConcatenatedMembersDecompressInTurn) {
  write_file(path("m.gz"), gzip_bytes("first\n", 1) + gzip_bytes("second\n", 9));
  RunResult r = run({"-d", "m.gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("m")), "first\nsecond\n");
}

// Five directories of 240 characters, each with a slash, and a file name of 200 make 5 * 241 + 200
// = 1405 characters, or 1408 with ".gz". Each part stays below the usual limit of 255 for a single
// name, so only the whole path is long.
TEST_F(FileJobs, NamesLongerThanAThousandCharacters) {
  std::string rel;
  for (int i = 0; i < 5; ++i) {
    rel += std::string(240, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(path(rel).c_str(), 0755), 0);
    rel += "/";
  }
  rel += std::string(200, 'f');
  ASSERT_GT(rel.size() + 3, 1024u);
  const std::string data = sample_text(5000, 11);
  write_file(path(rel), data);
  RunResult r = run({"-6", rel});
  ASSERT_EQ(r.status, 0) << r.err;
  bool ok = false;
  EXPECT_EQ(gunzip_bytes(read_file(path(rel + ".gz")), &ok), data);
  EXPECT_TRUE(ok);
  ASSERT_EQ(std::remove(path(rel).c_str()), 0);
  r = run({"-d", rel + ".gz"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path(rel)), data);
}

TEST_F(FileJobs, SeveralFilesInOrderUntilTheFirstFailure) {
  write_file(path("a"), "A\n");
  write_file(path("c"), "C\n");
  RunResult r = run({"a", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("a.gz")), gzip_bytes("A\n", 6, Z_DEFAULT_STRATEGY));
  EXPECT_EQ(read_file(path("c.gz")), gzip_bytes("C\n", 6, Z_DEFAULT_STRATEGY));
  // Both outputs go, so that those found after the next run can only come from it.
  ASSERT_EQ(std::remove(path("a.gz").c_str()), 0);
  ASSERT_EQ(std::remove(path("c.gz").c_str()), 0);

  // Names are handled from left to right and the first failure ends the run: a is done, and c,
  // though it exists, is not begun.
  r = run({"a", "missing", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, perror_line("missing", ENOENT));
  EXPECT_TRUE(file_exists(path("a.gz")));
  EXPECT_FALSE(file_exists(path("missing.gz")));
  EXPECT_FALSE(file_exists(path("c.gz")));

  // The text differs from what c already holds, so c still reading "C\n" at the end proves that
  // its job was not started.
  write_file(path("c.gz"), gzip_bytes("C2\n"));
  ASSERT_EQ(std::remove(path("a").c_str()), 0);
  r = run({"-d", "a.gz", "missing", "c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, prog_line("can't gzopen missing.gz"));
  EXPECT_EQ(read_file(path("a")), "A\n");
  EXPECT_FALSE(file_exists(path("missing")));
  EXPECT_EQ(read_file(path("c")), "C\n");
}

// Covers an input that is absent, an output name taken by a directory, and an input that is itself
// a directory. Whichever side fails, the status is 1 and the files stay as they were.
TEST_F(FileJobs, OpenFailures) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row starts from: d/ (a directory), d.gz (gzip of "D"), a.txt, and
  // the directory a.txt.gz/.
  const Row rows[] = {
      {{"-6", "nope"}, perror_line("nope", ENOENT)},
      {{"-d", "nope"}, prog_line("can't gzopen nope.gz")},
      {{"-d", "nope.gz"}, prog_line("can't gzopen nope.gz")},
      {{"-6", "a.txt"}, prog_line("can't gzopen a.txt.gz")},
      {{"-d", "d"}, perror_line("d", EISDIR)},
      {{"-d", "d.gz"}, perror_line("d.gz", EISDIR)},
      // The directory opens for reading; its first read fails.
      {{"-6", "d"}, perror_line("fread", EISDIR)},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].args.back());
    std::string d = row_dir(i);
    ASSERT_EQ(mkdir((d + "/d").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((d + "/a.txt.gz").c_str(), 0755), 0);
    write_file(d + "/d.gz", gzip_bytes("D"));
    write_file(d + "/a.txt", "a");
    RunResult r = run_program(d, rows[i].args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, rows[i].err);
    EXPECT_EQ(r.out, "");
    // No new name may appear, neither an output begun before the failure nor a working file.
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"a.txt", "a.txt.gz", "d", "d.gz"}));
    EXPECT_EQ(read_file(d + "/a.txt"), "a");
    EXPECT_EQ(read_file(d + "/d.gz"), gzip_bytes("D"));
  }
}

TEST_F(FileJobs, DamagedGzipEndsWithZlibsMessage) {
  const std::string data = sample_text(100000, 9);
  std::string badCrc = gzip_bytes(data);
  // The last eight bytes are the CRC and then the length, four bytes each, so the sixth from the
  // end lies inside the CRC. The data itself decodes, and the mismatch shows only once the stream
  // has been read to its end.
  badCrc[badCrc.size() - 6] = static_cast<char>(badCrc[badCrc.size() - 6] ^ 0x55);
  // A gzip header without optional fields takes ten bytes, so offset 10 is the first byte of
  // compressed data and this stream fails at its very start.
  std::string badBlock = gzip_bytes(data);
  badBlock[10] = static_cast<char>(0xff);  // final block of the reserved type
  const std::string damaged[] = {badCrc, badBlock};
  for (size_t i = 0; i < std::size(damaged); ++i) {
    SCOPED_TRACE(i);
    std::string d = row_dir(i);
    write_file(d + "/z.gz", damaged[i]);
    // The message text of a damaged stream is zlib's own: ask zlib for it.
    const std::string text = zlib_read_error(d, "z.gz");
    // Makes sure that zlib does object to the damaged file, since otherwise the expected message
    // would mean nothing.
    ASSERT_NE(text, "no read error");
    RunResult r = run_program(d, {"-d", "z.gz"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, prog_line(text));
    EXPECT_EQ(read_file(d + "/z.gz"), damaged[i]);
    // The output "z" must not be left behind, whether the damage shows at the first block or only
    // in the trailer.
    EXPECT_EQ(names_in(d), std::vector<std::string>{"z.gz"});
  }
}

}  // namespace
}  // namespace quorvendalis_test
