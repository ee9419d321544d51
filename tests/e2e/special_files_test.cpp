// SPDX-License-Identifier: Zlib
// Inputs that are not regular files: FIFOs and pipes named in the file list,
// pipes on standard input, FIFOs given to the compressor, and file jobs whose
// output name leads back to the input. A pipe can be read only once, so each
// must be read once and give what the same bytes give from a regular file.
#include <gtest/gtest.h>

#include <string>

#include "gzip_files.h"
#include "process.h"
#include "test_support.h"

namespace {

using quorvendalis_test::gzip_bytes;
using quorvendalis_test::gzip_cut_at_a_read_end;
using quorvendalis_test::make_temp_dir;
using quorvendalis_test::read_file;
using quorvendalis_test::run_shell;
using quorvendalis_test::RunResult;
using quorvendalis_test::write_file;

// Mask "*" and no nested pattern: every line of every file is a hit.
const char kEveryLine[] = "*\n\n\n";

// A hung run fails the test instead of stopping the suite.
const std::string kProgram = "timeout -s KILL 60 \"$Q\"";

std::string lines(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of the text\n";
  return text;
}

std::string damaged_gzip() {
  std::string gz = gzip_bytes(lines(50000));
  gz[10] = static_cast<char>(gz[10] | 0x06);
  return gz;
}

// The decoded-size lines of a run: they show what each file delivered.
std::string decoded_sizes(const std::string& out) {
  std::string sizes;
  const std::string key = "Quorvendalis decoded buffer size: ";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    sizes += out.substr(at, out.find('\n', at) - at + 1);
  return sizes;
}

TEST(SpecialFiles, ListedPipesDeliverWhatTheSameRegularFileDoes) {
  struct Content {
    const char* label;
    std::string bytes;
  };
  const Content contents[] = {
      {"plain, several reads long", lines(900000)},
      {"plain, small", "one\ntwo\n"},
      {"gzip", gzip_bytes(lines(900000))},
      {"two members and trailing bytes", gzip_bytes("a\n") + gzip_bytes("b\n") + "rest"},
      {"gzip cut short", gzip_bytes(lines(900000)).substr(0, 60000)},
      {"gzip cut where a read ends", gzip_cut_at_a_read_end()},
      {"damaged gzip", damaged_gzip()},
  };
  struct Kind {
    const char* label;
    const char* listed;  // the name in the list
    const char* script;  // makes it and runs the program on list.lst
  };
  const Kind kinds[] = {
      {"FIFO", "in", "mkfifo in && { cat data > in & } && PROGRAM list.lst"},
      {"/dev/fd of a pipe", "/dev/fd/3", "PROGRAM list.lst 3< <(cat data)"},
      // The answers come first on the same pipe: pattern entry must leave
      // every byte after them to the listed file.
      {"/dev/stdin after the answers", "/dev/stdin", "cat - data | PROGRAM list.lst"},
  };
  for (const Content& content : contents) {
    std::string regularDir = make_temp_dir();
    write_file(regularDir + "/in", content.bytes);
    write_file(regularDir + "/list.lst", "in\nin\n");
    RunResult regular = run_shell(regularDir, kProgram + " list.lst", kEveryLine);
    const std::string hits = read_file(regularDir + "/Quorvendalis.hits.pattern1.html");
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(content.label) + ", " + kind.label);
      std::string dir = make_temp_dir();
      write_file(dir + "/data", content.bytes);
      write_file(dir + "/list.lst", std::string(kind.listed) + "\n");
      std::string script = kind.script;
      script.replace(script.find("PROGRAM"), 7, kProgram);
      RunResult r = run_shell(dir, script, kEveryLine);
      // The regular run lists the file twice; its first pass is the one to match,
      // and a failure ends it there.
      std::string wantErr = regular.err;
      std::string listed = kind.listed;
      for (size_t at = wantErr.find(": in: "); at != std::string::npos;
           at = wantErr.find(": in: ", at + 1))
        wantErr.replace(at + 2, 2, listed);
      EXPECT_EQ(r.status, regular.status);
      EXPECT_EQ(r.err, wantErr);
      std::string sizes = decoded_sizes(regular.out);
      if (regular.status == 0) sizes = sizes.substr(0, sizes.size() / 2);
      EXPECT_EQ(decoded_sizes(r.out), sizes);
      std::string got = read_file(dir + "/Quorvendalis.hits.pattern1.html");
      if (regular.status == 0) {
        // Hits of one pass, and the footer after them.
        EXPECT_EQ(got.size() * 2, hits.size() + std::string("</pre></font></body></html>").size() +
                                      std::string(quorvendalis_test::kHitFileHeader).size());
        EXPECT_EQ(hits.compare(0, got.size() - 27, got, 0, got.size() - 27), 0);
      } else {
        EXPECT_TRUE(got == hits);
      }
    }
  }
}

TEST(SpecialFiles, CompressorReadsFifosAndPipesInOnePass) {
  const std::string text = lines(900000);
  const std::string cut = gzip_cut_at_a_read_end();
  struct Row {
    const char* label;
    std::string data;    // what the FIFO or pipe carries
    const char* script;  // runs the program
    int status;
    const char* err;  // after the program's name and ": ", or "" for none
  };
  const Row rows[] = {
      {"-d on a FIFO", gzip_bytes(text),
       "mkfifo p.gz && { cat data > p.gz & } && PROGRAM -d p.gz && cat p > out", 0, ""},
      {"-d on a FIFO cut short", cut, "mkfifo p.gz && { cat data > p.gz & } && PROGRAM -d p.gz", 1,
       "failed gzclose"},
      {"a pipe on standard input", gzip_bytes(text), "cat data | PROGRAM -d -9 > out", 0, ""},
      {"a pipe on standard input, cut where a read ends", cut, "cat data | PROGRAM -d -9 > out", 1,
       "failed gzclose"},
      {"compressing a FIFO", text,
       "mkfifo t && { cat data > t & } && PROGRAM -6 t && PROGRAM -d -9 < t.gz > out", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string dir = make_temp_dir();
    write_file(dir + "/data", row.data);
    std::string script = row.script;
    for (size_t at = script.find("PROGRAM"); at != std::string::npos;
         at = script.find("PROGRAM", at))
      script.replace(at, 7, kProgram);
    RunResult r = run_shell(dir, script);
    EXPECT_EQ(r.status, row.status);
    if (row.status == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_file(dir + "/out") == text);
    } else {
      EXPECT_NE(r.err.find(std::string(": ") + row.err + "\n"), std::string::npos) << r.err;
    }
  }
}

TEST(SpecialFiles, FileJobWhoseOutputIsItsInputIsRefused) {
  struct Row {
    const char* label;
    const char* script;  // makes the link, leaving the input in "input"
    const char* args;
    const char* input;
    const char* output;
  };
  const Row rows[] = {
      {"decompress, output a symbolic link to the input",
       "mv data a.txt.gz && ln -s a.txt.gz a.txt", "-d a.txt.gz", "a.txt.gz", "a.txt"},
      {"compress, output a symbolic link to the input", "mv data b.txt && ln -s b.txt b.txt.gz",
       "-6 b.txt", "b.txt", "b.txt.gz"},
      {"compress, output a hard link of the input", "mv data c.txt && ln c.txt c.txt.gz",
       "-6 c.txt", "c.txt", "c.txt.gz"},
  };
  const std::string data = gzip_bytes(lines(10000));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::string dir = make_temp_dir();
    write_file(dir + "/data", data);
    RunResult r = run_shell(dir, std::string(row.script) + " && " + kProgram + " " + row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find(std::string(": ") + row.input + " and " + row.output + " are the same file\n"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(dir + "/" + row.input) == data);
  }
}

}  // namespace
