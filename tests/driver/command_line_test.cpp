// SPDX-License-Identifier: Zlib
#include "command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quorvendalis/run_state.h"

namespace quorvendalis {
namespace {

struct Row {
  std::vector<const char*> args;  // after the program name
  bool search;
  int32_t algorithm;
  const char* list;  // search mode
  // Four characters: wb, the level (the last one given, 6 by default), then h for -h, R for -r or
  // a blank.
  const char* mode;  // compressor mode string as recorded
  bool decompress;
  int firstName;  // index into args of the first file name, or -1
};

// A single word is the list name even when it looks like an option. With more words, -SA1 to -SA4
// among the leading options selects search: the last one sets the algorithm, yet the list name is
// args[1] wherever the option stood, so -SA1 -SA4 list.lst gives algorithm 4 and list -SA4. A word
// that is no known option, such as -0, -fh or -SA5, ends the options and counts as the first file
// name.
const Row kRows[] = {
    {{"list.lst"}, true, 0, "list.lst", nullptr, false, -1},
    {{"-SA2"}, true, 0, "-SA2", nullptr, false, -1},
    {{"-d"}, true, 0, "-d", nullptr, false, -1},
    {{"-SA3", "list.lst"}, true, 3, "list.lst", nullptr, false, -1},
    {{"-SA3", "list.lst", "more", "words"}, true, 3, "list.lst", nullptr, false, -1},
    {{"-SA1", "-SA4", "list.lst"}, true, 4, "-SA4", nullptr, false, -1},
    {{"-f", "-SA2", "list.lst"}, true, 2, "-SA2", nullptr, false, -1},
    {{"-d", "-SA1", "x"}, true, 1, "-SA1", nullptr, false, -1},
    {{"list.lst", "-SA2"}, false, 0, nullptr, "wb6 ", false, 0},
    {{}, false, 0, nullptr, "wb6 ", false, -1},
    {{"-SA5", "list.lst"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-sa1", "list.lst"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-SA1x", "list.lst"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-9", "-1", "a.txt"}, false, 0, nullptr, "wb1 ", false, 2},
    {{"-f", "-h", "a.txt"}, false, 0, nullptr, "wb6h", false, 2},
    {{"-r", "-9"}, false, 0, nullptr, "wb9R", false, -1},
    {{"-d", "-9"}, false, 0, nullptr, "wb9 ", true, -1},
    {{"-0", "a.txt"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-", "a.txt"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"--", "a.txt"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-fh", "a.txt"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-10", "a.txt"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"a.txt", "-d"}, false, 0, nullptr, "wb6 ", false, 0},
    {{"-6", "a.txt", "-9"}, false, 0, nullptr, "wb6 ", false, 1},
};

TEST(CommandLine, ModeDecision) {
  for (const Row& row : kRows) {
    std::string trace;
    for (const char* a : row.args) trace += std::string(a) + " ";
    SCOPED_TRACE(trace);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("Quorvendalis"));
    for (const char* a : row.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    // The count leaves out the closing null pointer, as main's does, so a row without arguments
    // passes 1.
    CommandLine line = decide_mode(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_STREQ(prog, "Quorvendalis");
    EXPECT_EQ(line.search, row.search);
    EXPECT_EQ(line.searchAlgorithm, row.algorithm);
    if (row.search) {
      EXPECT_STREQ(line.listName, row.list);
      // Search rows hold a null mode and no first name, so the compressor checks below don't apply
      // to them.
      continue;
    }
    EXPECT_STREQ(line.compressor.mode, row.mode);
    EXPECT_EQ(line.compressor.decompress, row.decompress);
    if (row.firstName < 0) {
      EXPECT_EQ(line.nameCount, 0);
    } else {
      // Every word from the first name on counts as a name, even one like an option: -6 a.txt -9
      // gives 3 - 1 = 2.
      EXPECT_EQ(line.nameCount, static_cast<int>(row.args.size()) - row.firstName);
      EXPECT_STREQ(line.names[0], row.args[static_cast<size_t>(row.firstName)]);
    }
  }
}

}  // namespace
}  // namespace quorvendalis
