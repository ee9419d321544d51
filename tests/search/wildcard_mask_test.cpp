// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::wildcard_reference;
using quorvendalis_test::WildcardReference;

// The scan state of this file's calls, its counters only ever added to.
ScanState scanState;

uint16_t match_from(const std::string& mask, int32_t i, const std::string& line, int32_t j) {
  scanState.maskGLOBALlen = static_cast<int32_t>(mask.size());
  scanState.nameGLOBALlen = static_cast<int32_t>(line.size());
  return EnhancedMaskTest_OrEmpty(scanState, mask.data(), i, line.data(), j);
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
    SCOPED_TRACE(testing::Message() << "mask \"" << row.mask << "\" line \"" << row.line << "\"");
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
    WildcardReference reference(mask, line);
    for (size_t i = 0; i <= mask.size(); ++i) {
      for (size_t j = 0; j <= line.size(); ++j) {
        ASSERT_EQ(match_from(mask, static_cast<int32_t>(i), line, static_cast<int32_t>(j)),
                  reference.at(i, j))
            << "from " << i << ", " << j;
      }
    }
  }
}

// Every mask of up to five bytes over two wildcards and two letters against
// every line of up to six bytes over both cases of one letter and another
// letter: each way wildcards, pieces and anchored ends can meet at this size.
TEST(WildcardMask, EverySmallMaskAgreesWithTheRecursiveRule) {
  const char kMaskBytes[] = {'*', '?', 'a', 'b'};
  const char kLineBytes[] = {'a', 'A', 'b'};
  auto all = [](const char* bytes, size_t kinds, size_t longest) {
    std::vector<std::string> out = {""};
    for (size_t k = 0; k < out.size(); ++k)
      if (out[k].size() < longest)
        for (size_t b = 0; b < kinds; ++b) out.push_back(out[k] + bytes[b]);
    return out;
  };
  const std::vector<std::string> masks = all(kMaskBytes, sizeof kMaskBytes, 5);
  const std::vector<std::string> lines = all(kLineBytes, sizeof kLineBytes, 6);
  for (const std::string& mask : masks) {
    for (const std::string& line : lines) {
      ASSERT_EQ(match(mask, line), wildcard_reference(mask, line))
          << "mask \"" << mask << "\" line \"" << line << "\"";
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

// Masks of literals and stars, with and without closing question marks,
// against the recursive rule. The literal bytes tempt a wrong fold: both
// cases of letters, bytes that differ from a letter or from each other by
// 0x20 only, bytes from 0x80 up (0xE1 and 0xC1 differ by 0x20 too) and CR.
// Lines hold case variants of the mask's literals, whole or cut short, in a
// filler of the same bytes, and some end in CR.
class MaskForms : public testing::Test {
 protected:
  std::mt19937 rng{4711};

  char pick(const char* bytes, size_t count) { return bytes[rng() % count]; }

  std::string literal(size_t size) {
    static const char kBytes[] = {'a', 'A', 'b',  'B',    'z',    '@',    '`', '[',
                                  '{', '.', '\r', '\xe1', '\xc1', '\xff', ' '};
    std::string s(size, '\0');
    for (char& c : s) c = pick(kBytes, sizeof kBytes);
    return s;
  }

  // The literal with each ASCII letter in a random case.
  std::string variant(std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z' && rng() % 2 == 0)
        c = static_cast<char>(c - 0x20);
      else if (c >= 'A' && c <= 'Z' && rng() % 2 == 0)
        c = static_cast<char>(c + 0x20);
    }
    return s;
  }

  // A shape such as "*L*L*": each L becomes a fresh literal of 1 to 4 bytes.
  std::string mask_of(const std::string& shape, std::vector<std::string>& literals) {
    std::string mask;
    for (char c : shape) {
      if (c == 'L') {
        literals.push_back(literal(1 + rng() % 4));
        mask += literals.back();
      } else {
        mask += c;
      }
    }
    return mask;
  }

  std::string line_for(const std::vector<std::string>& literals, size_t longest) {
    std::string line = literal(rng() % (longest + 1));
    for (const std::string& lit : literals) {
      if (rng() % 4 == 0) continue;
      std::string piece = variant(lit);
      if (rng() % 5 == 0) piece.pop_back();
      line.insert(rng() % (line.size() + 1), piece);
    }
    if (rng() % 3 == 0) line += '\r';
    return line;
  }
};

TEST_F(MaskForms, StarFormsAgreeWithTheRecursiveRule) {
  struct Shape {
    const char* shape;
    size_t longest;  // filler bytes, kept small where stars multiply the rule's work
  };
  const Shape kShapes[] = {
      {"*L*", 120},   {"L*", 120},  {"*L", 120},   {"L", 8},         {"*L*L*", 90},
      {"L*L", 90},    {"*L*L", 90}, {"L*L*", 90},  {"**L***L*", 60}, {"*L*L*L*", 40},
      {"*", 20},      {"", 4},      {"*L*?", 100}, {"*L?", 100},     {"L??", 8},
      {"*L*L??", 60}, {"??", 4},    {"*?", 20},    {"L*L*L?", 40},   {"*L*L*L*L", 30},
  };
  for (int round = 0; round < 3000; ++round) {
    const Shape& shape = kShapes[static_cast<size_t>(round) % (sizeof kShapes / sizeof kShapes[0])];
    std::vector<std::string> literals;
    const std::string mask = mask_of(shape.shape, literals);
    const std::string line = line_for(literals, shape.longest);
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " mask \"" << mask << "\" line \"" << line << "\"");
    ASSERT_EQ(match(mask, line), wildcard_reference(mask, line));
  }
}

// Masks with a question mark that is not part of the closing run: between
// literals, which leaves them to the walk over the line, or next to a star,
// which takes it up and leaves the search for pieces.
TEST_F(MaskForms, InnerQuestionMarksAgreeWithTheRecursiveRule) {
  const char* const kShapes[] = {"*L?L*", "?L*",  "*L??L*", "L?L",     "*L?L*L?L", "?L?L*",
                                 "*?L",   "?*L*", "L?*L*",  "*L*?*L*", "*L*L?*"};
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> literals;
    const std::string mask = mask_of(
        kShapes[static_cast<size_t>(round) % (sizeof kShapes / sizeof kShapes[0])], literals);
    const std::string line = line_for(literals, 50);
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " mask \"" << mask << "\" line \"" << line << "\"");
    ASSERT_EQ(match(mask, line), wildcard_reference(mask, line));
  }
}

// A literal at every place of lines of every length up to 80, in its own
// case and in the other, among bytes that match only its first or only its
// last byte; cut short at the line's end, it must not be found.
TEST(WildcardMask, EveryPlaceOfALiteralIsFound) {
  const std::string lit = "tImeOut";
  const std::string other = "TiMEoUT";
  for (size_t n = 0; n <= 80; ++n) {
    std::string filler(n, 'x');
    for (size_t k = 0; k < n; k += 3) filler[k] = k % 2 == 0 ? 't' : 'T';
    SCOPED_TRACE(testing::Message() << "line length " << n);
    EXPECT_EQ(match("*timeout*", filler), 0);
    for (size_t at = 0; at + lit.size() <= n; ++at) {
      for (const std::string* cased : {&lit, &other}) {
        std::string line = filler;
        line.replace(at, cased->size(), *cased);
        SCOPED_TRACE(testing::Message() << "at " << at << " line \"" << line << "\"");
        ASSERT_EQ(match("*timeout*", line), 1);
        ASSERT_EQ(match("*timeout", line), at + lit.size() == n ? 1 : 0);
        ASSERT_EQ(match("timeout*", line), at == 0 ? 1 : 0);
        ASSERT_EQ(match("*xx*timeout*", line), wildcard_reference("*xx*timeout*", line));
      }
    }
    if (n >= 6) {
      std::string line = filler;
      line.replace(n - 6, 6, "timeou");
      EXPECT_EQ(match("*timeout*", line), 0);
    }
  }
}

// Masks of 60 to 256 bytes, beyond one word of positions and up to the
// longest that pattern entry gives: literal pieces joined by wildcards,
// against lines made from the mask itself with a byte changed now and then.
TEST_F(MaskForms, LongMasksAgreeWithTheRecursiveRule) {
  const char* const kJoints[] = {"*", "?", "??", "*?", "?*", "*", "???", "?"};
  for (int round = 0; round < 3000; ++round) {
    const size_t want = 60 + static_cast<size_t>(round) % 197;
    std::string mask;
    std::string line;
    while (mask.size() < want) {
      const std::string lit = literal(1 + rng() % 6);
      mask += lit;
      line += variant(lit);
      const std::string joint = kJoints[rng() % 8];
      mask += joint;
      for (char c : joint) {
        if (c == '?' && rng() % 2 == 0) line += pick("xY\r", 3);
        if (c == '*') line += literal(rng() % 4);
      }
    }
    mask.resize(want - rng() % 4);
    if (rng() % 2 == 0) mask += literal(1 + rng() % 3);
    if (rng() % 3 == 0 && !line.empty()) line[rng() % line.size()] = '#';
    if (rng() % 4 == 0) line += '\r';
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " mask \"" << mask << "\" line \"" << line << "\"");
    ASSERT_EQ(match(mask, line), wildcard_reference(mask, line));
  }
}

// Dense masks of 1 to 256 bytes over few bytes, so that runs of wildcards of
// every length start, end and cross at every place, the boundaries of the
// 64-bit words of positions among them, against lines of a few bytes that
// keep many positions reached at once.
TEST(WildcardMask, DenseMasksOfEveryLengthAgreeWithTheRecursiveRule) {
  std::mt19937 rng(77);
  const char kMaskBytes[] = {'?', '?', '?', 'a', 'b', 'A', '*'};
  const char kLineBytes[] = {'a', 'b', 'B'};
  for (int round = 0; round < 3000; ++round) {
    const size_t size = 1 + static_cast<size_t>(round) % 256;
    std::string mask(size, '\0');
    // Stars in one round of three only: a star takes up the wildcards around
    // it, and a mask with many is mostly stars.
    const size_t kinds = round % 3 == 0 ? sizeof kMaskBytes : sizeof kMaskBytes - 1;
    for (char& c : mask) c = kMaskBytes[rng() % kinds];
    if (round % 4 == 1) mask[0] = '*';
    std::string line(rng() % (size + 40), '\0');
    for (char& c : line) c = kLineBytes[rng() % sizeof kLineBytes];
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " mask \"" << mask << "\" line \"" << line << "\"");
    ASSERT_EQ(match(mask, line), wildcard_reference(mask, line));
  }
}

// Long pieces between stars, past what is searched for as a literal, over two
// letters only: lines of near copies of the pieces, where a search finds the
// first and last bytes of a piece at almost every place.
TEST(WildcardMask, LongPiecesBetweenStarsAgreeWithTheRecursiveRule) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 2000; ++round) {
    std::string mask = round % 2 == 0 ? "*" : "";
    std::string line;
    const int pieces = 1 + round % 4;
    for (int k = 0; k < pieces; ++k) {
      std::string piece(10 + rng() % 40, 'a');
      for (char& c : piece) c = rng() % 5 == 0 ? 'b' : 'a';
      if (round % 3 == 0) piece[rng() % piece.size()] = '?';
      mask += piece + "*";
      std::string copy = piece;
      for (char& c : copy) {
        if (c == '?') c = rng() % 2 == 0 ? 'B' : 'a';
        if (rng() % 150 == 0) c = c == 'a' ? 'b' : 'A';
      }
      line += std::string(rng() % 20, 'a') + copy;
    }
    if (round % 4 < 2)
      mask.pop_back();
    else
      line += std::string(rng() % 5, 'a');
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " mask \"" << mask << "\" line \"" << line << "\"");
    ASSERT_EQ(match(mask, line), wildcard_reference(mask, line));
  }
}

// A run of question marks that starts before the end of a word of positions
// and ends after it: between the literals around it, it takes from none to
// all of its length in line bytes, never more.
TEST(WildcardMask, RunsOfQuestionMarksAcrossWordsTakeUpToTheirLength) {
  struct Run {
    size_t before;  // literal bytes ahead of the run
    size_t length;
  };
  const Run kRuns[] = {{62, 2},   {63, 1},  {63, 2},  {60, 10}, {1, 70},
                       {10, 130}, {120, 9}, {189, 5}, {0, 253}, {2, 200}};
  for (const Run& run : kRuns) {
    const std::string head(run.before, 'h');
    const std::string mask = head + std::string(run.length, '?') + "t";
    for (size_t taken = 0; taken <= run.length + 1; ++taken) {
      SCOPED_TRACE(testing::Message() << "run of " << run.length << " after " << run.before << ", "
                                      << taken << " bytes taken");
      const std::string line = head + std::string(taken, 'x') + "T";
      EXPECT_EQ(match(mask, line), taken <= run.length ? 1 : 0);
      EXPECT_EQ(match("*h" + mask, "xxh" + line), taken <= run.length ? 1 : 0);
      EXPECT_EQ(match(mask + "*", line + "yy"), taken <= run.length ? 1 : 0);
    }
  }
}

// The plan the line scanner makes current serves its own mask from position
// 0 only: a call with another mask, or from inside the mask, or after the
// plan ended, compiles the mask it is given.
TEST(WildcardMask, CurrentPlanServesOnlyItsOwnMask) {
  auto call = [](const char* mask, int32_t i, const std::string& line, int32_t j) {
    scanState.maskGLOBALlen = static_cast<int32_t>(std::strlen(mask));
    scanState.nameGLOBALlen = static_cast<int32_t>(line.size());
    return EnhancedMaskTest_OrEmpty(scanState, mask, i, line.data(), j);
  };
  char mask[] = "*ab*";
  const char other[] = "*cd*";
  const std::string line = "xxABxx";
  begin_mask_plan(&scanState, mask, 4);
  EXPECT_EQ(call(mask, 0, line, 0), 1);
  EXPECT_EQ(call(other, 0, line, 0), 0);
  EXPECT_EQ(call(other, 0, "cd", 0), 1);
  // From the second byte on the mask is "ab*", which the line does not start with.
  EXPECT_EQ(call(mask, 1, line, 0), 0);
  EXPECT_EQ(call(mask, 1, line, 2), 1);
  end_mask_plan(&scanState);
  mask[1] = 'c';
  EXPECT_EQ(call(mask, 0, line, 0), 0);
}

// Long masks with a question mark inside, on long lines where a plain
// recursion would not finish.
TEST(WildcardMask, LongMasksOnLongLinesFinish) {
  std::string stars;
  for (int k = 0; k < 33; ++k) stars += "*a";
  const std::string as(960, 'a');
  const Row kRows[] = {
      {stars + "?b", as, 0},
      {stars + "?b", as + "b", 1},
      {stars + "?b", as + "xb", 1},
      {stars + "?b", as + "xyb", 0},
      {"?" + stars + "*", as, 1},
      {std::string(70, '?') + "*b", as, 0},
      {std::string(63, '?') + "b", as.substr(0, 63) + "b", 1},
      {std::string(64, '?') + "b", as.substr(0, 65) + "b", 0},
      {std::string(255, '?') + "b", as.substr(0, 255) + "b", 1},
      {std::string(255, '?') + "b", as.substr(0, 256) + "b", 0},
      {std::string(255, '?') + "b", "b", 1},
      {std::string(255, '*') + "b", as + "b", 1},
      {"*" + std::string(254, '?') + "b", as + "b", 1},
      {std::string(254, '?') + "*b", as, 0},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "mask \"" << row.mask << "\" line size " << row.line.size());
    EXPECT_EQ(match(row.mask, row.line), row.want);
  }
}

}  // namespace
}  // namespace quorvendalis
