// SPDX-License-Identifier: Zlib
// The names of a list measured on helper threads against the same names
// measured in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "front_end.h"
#include "gzip_files.h"
#include "test_support.h"

namespace {

using quorvendalis::finish_sizing;
using quorvendalis::HitFile;
using quorvendalis::list_names;
using quorvendalis::ListedName;
using quorvendalis::NameSizing;
using quorvendalis::start_sizing;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::make_temp_dir;
using quorvendalis_test::sample_text;
using quorvendalis_test::write_file;

struct Names {
  ListedName* names = nullptr;
  int count = 0;
  bool own = false;
  ~Names() { std::free(names); }
};

void sized_by_threads(const std::string& list, HitFile* const files[4], Names* out) {
  NameSizing s;
  ASSERT_TRUE(start_sizing(list.data(), static_cast<int32_t>(list.size()),
                           quorvendalis::kMostSizingThreads, &s));
  EXPECT_GT(s.threadCount, 0);
  out->names = finish_sizing(&s, files, &out->count, &out->own);
}

void sized_in_turn(const std::string& list, HitFile* const files[4], Names* out) {
  out->names =
      list_names(list.data(), static_cast<int32_t>(list.size()), files, &out->count, &out->own);
}

void expect_same(const Names& a, const Names& b) {
  ASSERT_EQ(a.count, b.count);
  EXPECT_EQ(a.own, b.own);
  for (int i = 0; i < a.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.names[i].begin, b.names[i].begin);
    EXPECT_EQ(a.names[i].end, b.names[i].end);
    EXPECT_EQ(a.names[i].weight, b.names[i].weight);
    EXPECT_EQ(a.names[i].disk, b.names[i].disk);
    EXPECT_EQ(a.names[i].stream, b.names[i].stream);
  }
}

// Regular files of many sizes, a FIFO, a device, missing names, a name with
// a NUL, empty, CRLF and over-long lines, and a last name without its line
// feed: every name weighs the same, measured either way.
TEST(NameSizes, ThreadsWeighEveryNameAsInTurn) {
  const std::string dir = make_temp_dir();
  for (int k = 0; k < 40; ++k) {
    const std::string text(static_cast<size_t>(k * 997), 'x');
    write_file(dir + "/f" + std::to_string(k), k % 3 == 0 ? gzip_bytes(text) : text);
  }
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::string list;
  for (int i = 0; i < 1500; ++i) {
    switch (i % 9) {
      case 0:
        list += dir + "/fifo\n";
        break;
      case 1:
        list += "/dev/null\r\n";
        break;
      case 2:
        list += dir + "/none" + std::to_string(i) + "\n";
        break;
      case 3:
        list += dir + "/f1" + std::string(1, '\0') + "\n\n";
        break;
      case 4:
        list += std::string(3000, 'y') + "\n";
        break;
      default:
        list += dir + "/f" + std::to_string(i % 40) + "\n";
        break;
    }
  }
  list += dir + "/f3";
  Names threaded, inTurn;
  sized_by_threads(list, nullptr, &threaded);
  sized_in_turn(list, nullptr, &inTurn);
  // The 167 over-long lines and the unterminated last one name nothing.
  ASSERT_EQ(inTurn.count, 1333);
  expect_same(threaded, inTurn);
  EXPECT_TRUE(inTurn.names[0].stream);
  EXPECT_TRUE(inTurn.names[1].stream);
}

// A hit file that set-up makes after the threads have looked for it is
// still found, and the run then stays in one process.
TEST(NameSizes, HitFileMadeAfterTheStatsIsFound) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/a", "a\n");
  const std::string hit = dir + "/Quorvendalis.hits.pattern2.html";
  std::string list = hit + "\n";
  for (int i = 0; i < 600; ++i) list += dir + "/a\n";
  NameSizing s;
  ASSERT_TRUE(start_sizing(list.data(), static_cast<int32_t>(list.size()),
                           quorvendalis::kMostSizingThreads, &s));
  // Time enough for the threads to have looked for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int fd = open(hit.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  auto files = std::make_unique<HitFile[]>(4);
  files[1].fd = fd;
  HitFile* const hitFiles[4] = {nullptr, &files[1], nullptr, nullptr};
  Names threaded;
  threaded.names = finish_sizing(&s, hitFiles, &threaded.count, &threaded.own);
  close(fd);
  ASSERT_EQ(threaded.count, 601);
  EXPECT_TRUE(threaded.own);
  EXPECT_EQ(threaded.names[0].weight, threaded.names[1].weight + 8);
}

// The last four bytes of data replaced by a trailer's text length.
std::string with_told_length(std::string data, uint32_t length) {
  for (size_t k = 0; k < 4; ++k)
    data[data.size() - 4 + k] = static_cast<char>(length >> (8 * k) & 0xff);
  return data;
}

// Each kind of listed file weighs the text the front end can tell it holds
// without decoding it: never less than its bytes on disk, which a shard
// reads, nor more than the decode buffer, past which the text is refused;
// a FIFO weighs no more than an empty file and is not opened.
TEST(NameSizes, FilesWeighTheirText) {
  const std::string dir = make_temp_dir();
  const uint64_t most = static_cast<uint64_t>(quorvendalis::kDecodeBufferSize);
  const std::string text = sample_text(200000, 7);
  const std::string one = gzip_bytes(text);
  const std::string first = gzip_bytes(sample_text(5000, 8));
  const std::string two = first + gzip_bytes(sample_text(30000, 9));
  ASSERT_LT(two.size(), 30000u);
  const std::string cut = one.substr(0, one.size() / 2);
  // Read whole, where the others are read at their two ends.
  const std::string small = gzip_bytes(sample_text(3000, 10));
  ASSERT_LT(small.size(), 4096u);
  ASSERT_GT(one.size(), 4096u);
  struct Row {
    const char* name;
    std::string bytes;
    uint64_t least;
    uint64_t utmost;
  };
  const Row kRows[] = {
      {"plain", text, 200000, 200000},
      {"gzip", one, 200000, 200000},
      {"small gzip", small, 3000, 3000},
      {"small gzip, trailer past the buffer", with_told_length(small, 0x7fffffff), most, most},
      {"small gzip, trailer telling nothing", with_told_length(small, 1), small.size(),
       small.size()},
      // Only the last member's trailer is read: its text alone, above the
      // size on disk.
      {"two members", two, 30000, 30000},
      {"trailer telling nothing", with_told_length(one, 0), one.size(), one.size()},
      {"trailer past the buffer", with_told_length(one, 0xffffffff), most, most},
      {"empty", "", 0, 0},
      {"cut short", cut, cut.size(), most},
      {"gzip signature, too short for a member", std::string("\x1f\x8b\x08\0\0\0", 6), 6, 6},
      {"plain text that is no gzip", "\x1f\x8a" + text, text.size() + 2, text.size() + 2},
  };
  std::string list;
  for (const Row& row : kRows) {
    write_file(dir + "/" + row.name, row.bytes);
    list += dir + "/" + row.name + "\n";
  }
  // A plain file larger than the buffer, sparse.
  const std::string large = dir + "/large";
  write_file(large, "");
  ASSERT_EQ(truncate(large.c_str(), 200 << 20), 0);
  list += large + "\n";
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  list += dir + "/fifo\n";
  Names names;
  sized_in_turn(list, nullptr, &names);
  const int rows = static_cast<int>(std::size(kRows));
  ASSERT_EQ(names.count, rows + 2);
  int empty = 0;
  while (std::string(kRows[empty].name) != "empty") ++empty;
  const uint64_t nothing = names.names[empty].weight;
  for (int i = 0; i < rows; ++i) {
    SCOPED_TRACE(kRows[i].name);
    const ListedName& name = names.names[i];
    EXPECT_FALSE(name.stream);
    EXPECT_EQ(name.disk, kRows[i].bytes.size());
    EXPECT_GE(name.weight - nothing, kRows[i].least);
    EXPECT_LE(name.weight - nothing, kRows[i].utmost);
  }
  EXPECT_EQ(names.names[rows].disk, uint64_t{200} << 20);
  EXPECT_EQ(names.names[rows].weight - nothing, most);
  EXPECT_TRUE(names.names[rows + 1].stream);
  EXPECT_EQ(names.names[rows + 1].weight, nothing);
}

// Past the first names of a long list, most small files are not opened:
// they weigh their size times the text per byte of the small files that
// were read, so that the list weighs about its text all the same.
TEST(NameSizes, SmallFilesOfALongListWeighAsTheOnesRead) {
  const std::string dir = make_temp_dir();
  const std::string texts[3] = {sample_text(3000, 11), std::string(12000, 'z'),
                                sample_text(1000, 12)};
  const std::string bytes[3] = {gzip_bytes(texts[0]), gzip_bytes(texts[1]), texts[2]};
  for (int k = 0; k < 3; ++k) write_file(dir + "/s" + std::to_string(k), bytes[k]);
  // One file named again and again: each name weighs its text exactly.
  std::string same;
  for (int i = 0; i < 2000; ++i) same += dir + "/s0\n";
  Names names;
  sized_by_threads(same, nullptr, &names);
  ASSERT_EQ(names.count, 2000);
  for (int i = 1; i < names.count; ++i) ASSERT_EQ(names.names[i].weight, names.names[0].weight);
  // Gzip files of two kinds and plain files in turn: together they weigh
  // their text, within a few per cent.
  std::string mixed;
  uint64_t text = 0;
  for (int i = 0; i < 3000; ++i) {
    mixed += dir + "/s" + std::to_string(i % 3) + "\n";
    text += texts[i % 3].size();
  }
  Names threaded, inTurn;
  sized_by_threads(mixed, nullptr, &threaded);
  sized_in_turn(mixed, nullptr, &inTurn);
  expect_same(threaded, inTurn);
  uint64_t weight = 0;
  for (int i = 0; i < inTurn.count; ++i) weight += inTurn.names[i].weight - names.names[0].weight;
  weight += static_cast<uint64_t>(inTurn.count) * texts[0].size();
  EXPECT_GT(static_cast<double>(weight), 0.95 * static_cast<double>(text));
  EXPECT_LT(static_cast<double>(weight), 1.05 * static_cast<double>(text));
}

}  // namespace
