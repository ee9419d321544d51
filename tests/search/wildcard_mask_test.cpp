#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {
namespace {

// The matching rule written out as plainly as it can be: exponential, and
// only fit for short masks and lines.
int reference(const std::string& mask, size_t i, const std::string& line, size_t j) {
  auto fold = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? u - 0x20 : u;
  };
  if (i == mask.size()) return j == line.size() ? 1 : 0;
  const char c = mask[i];
  if (c == '?') {
    if (reference(mask, i + 1, line, j) == 1) return 1;
    if (j == line.size()) return 0;
    return reference(mask, i + 1, line, j + 1);
  }
  if (c == '*') {
    if (reference(mask, i + 1, line, j) == 1) return 1;
    if (j == line.size()) return 0;
    return reference(mask, i, line, j + 1);
  }
  if (j == line.size()) return 0;
  return fold(c) == fold(line[j]) ? reference(mask, i + 1, line, j + 1) : 0;
}

uint16_t match_from(const std::string& mask, int32_t i, const std::string& line,
                    int32_t j) {
  maskGLOBALlen = static_cast<int32_t>(mask.size());
  nameGLOBALlen = static_cast<int32_t>(line.size());
  return EnhancedMaskTest_OrEmpty(mask.data(), i, line.data(), j);
}

uint16_t match(const std::string& mask, const std::string& line) {
  return match_from(mask, 0, line, 0);
}

struct Row {
  std::string mask;
  std::string line;
  uint16_t want;
};

TEST(WildcardMask, EdgeCases) {
  const std::string example = "... your reason is so taken by It.";
  const Row kRows[] = {
      {"", "", 1},
      {"", "a", 0},
      {"*", "", 1},
      {"*", "anything at all", 1},
      {"***", "", 1},
      {"***", "abc", 1},
      {"?", "", 1},
      {"?", "x", 1},
      {"?", "xy", 0},
      {"??", "", 1},
      {"??", "xy", 1},
      {"??", "xyz", 0},
      {"abc", "ABC", 1},
      {"ABC", "abc", 1},
      {"aBc", "AbC", 1},
      {"abc", "abd", 0},
      {"abc", "ab", 0},
      {"ab", "abc", 0},
      {"\xe9t\xe9", "\xc9T\xc9", 0},
      {"\xe9t\xe9", "\xe9T\xe9", 1},
      {"[", "{", 0},
      {"@", "`", 0},
      {"[a]\\*", "[A]\\ and more", 1},
      {"a*b", "a*b", 1},
      {"a?b", "a?b", 1},
      {"*.pdf", "file.pdf\r", 0},
      {"*.pdf", "file.pdf", 1},
      {"*.pdf?", "file.pdf\r", 1},
      {"*.pdf?", "file.pdf", 1},
      {std::string("a*", 2), std::string("a\0b", 3), 1},
      {"*take? *it*", example, 1},
      {"*take? *it*", example + "\r", 1},
      {"*take? *it*", "take it", 1},
      {"*take? *it*", "taken by", 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "mask \"" << row.mask << "\" line \"" << row.line
                                    << "\"");
    EXPECT_EQ(match(row.mask, row.line), row.want);
  }
}

// Masks rich in wildcards over lines of few distinct bytes, where the
// recursion backtracks the most; every start position is tried too.
TEST(WildcardMask, RandomMasksAgreeWithTheRecursiveRule) {
  std::mt19937 rng(1234);
  const char kMaskBytes[] = {'*', '*', '?', 'a', 'A', 'b', '\xe1'};
  const char kLineBytes[] = {'a', 'A', 'b', '\xe1', '\xc1'};
  for (int round = 0; round < 4000; ++round) {
    std::string mask(rng() % 9, '\0');
    for (char& c : mask) c = kMaskBytes[rng() % sizeof kMaskBytes];
    std::string line(rng() % 13, '\0');
    for (char& c : line) c = kLineBytes[rng() % (round % 2 == 0 ? 2 : sizeof kLineBytes)];
    SCOPED_TRACE(testing::Message() << "mask \"" << mask << "\" line \"" << line << "\"");
    for (size_t i = 0; i <= mask.size(); ++i) {
      for (size_t j = 0; j <= line.size(); ++j) {
        ASSERT_EQ(match_from(mask, static_cast<int32_t>(i), line, static_cast<int32_t>(j)),
                  reference(mask, i, line, j))
            << "from " << i << ", " << j;
      }
    }
  }
}

// Under the plain recursion each of these takes longer than the age of the
// universe; they must come back at once.
TEST(WildcardMask, ManyWildcardsOnLongLinesFinish) {
  const std::string as(960, 'a');
  const Row kRows[] = {
      {"*a*a*a*a*a*a*a*b", as, 0},
      {"*a*a*a*a*a*a*a*b", as.substr(1) + "b", 1},
      {"*a*a*a*a*a*a*a*b*", as.substr(500) + "b" + as.substr(500), 1},
      {"*?*?*?*?*?*?*?*?*?b", as, 0},
      {std::string(60, '?') + "b", as.substr(0, 60), 0},
      {"*A*A*A*A*A*A*A*A*A*A*", as, 1},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", as, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "mask \"" << row.mask << "\"");
    EXPECT_EQ(match(row.mask, row.line), row.want);
  }
}

}  // namespace
}  // namespace quorvendalis
