// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {
namespace {

// The scan state of this file's calls, its counters only ever added to.
ScanState scanState;

using Algorithm = int32_t (*)(const char*, const char*, int32_t, int32_t);

struct Named {
  const char* name;
  Algorithm fn;
  int32_t selector;
};

const Named kAlgorithms[] = {
    {"HORSPOOL", HORSPOOL, 0},
    {"Brute_Force", Brute_Force, 1},
    {"Quick_Boyer_Moore", Quick_Boyer_Moore, 2},
    {"SMITH_Boyer_Moore", SMITH_Boyer_Moore, 3},
    {"Karp_Rabin", Karp_Rabin, 4},
};

int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

class AlgorithmTest : public testing::TestWithParam<Named> {
 protected:
  void SetUp() override { scanState.SearchAlgorithm = GetParam().selector; }
  void TearDown() override { scanState.SearchAlgorithm = 0; }

  // Through the selector, checking that the call is counted once; and, where
  // the algorithm may be called on its own, directly as well.
  int32_t search(const std::string& text, const std::string& pat) {
    const uint64_t before = scanState.counters.SearchAlgorithm_invocations_global_counter;
    const int32_t got = Search_Algorithm(&scanState, text.data(), pat.data(), len(text), len(pat));
    EXPECT_EQ(scanState.counters.SearchAlgorithm_invocations_global_counter, before + 1);
    if (!pat.empty() && pat.size() <= text.size()) {
      EXPECT_EQ(GetParam().fn(text.data(), pat.data(), len(text), len(pat)), got);
    }
    return got;
  }
};

// The answer every algorithm must give: Brute_Force where it may be called,
// -1 for a pattern longer than the text, 0 for the empty pattern.
int32_t expected(const std::string& text, const std::string& pat) {
  if (pat.size() > text.size()) return -1;
  if (pat.empty()) return 0;
  return Brute_Force(text.data(), pat.data(), len(text), len(pat));
}

struct Row {
  std::string text;
  std::string pat;
  int32_t want;
};

const Row kRows[] = {
    {"", "a", -1},
    {"", "", 0},
    {"abc", "", 0},
    {"ab", "abc", -1},
    {"abc", "abc", 0},
    {"xxab", "ab", 2},
    {"abab", "ab", 0},
    {"xabab", "bab", 2},
    {"aXbX", "X", 1},
    {"ab\r", "\r", 2},
    {"ab", "b\n", -1},
    {"Word word", "word", 5},
    {"WORD", "word", -1},
    {std::string("a\0b\0c", 5), "c", 4},
    {std::string("a\0b\0c", 5), std::string("\0c", 2), 3},
    {"caf\xc3\xa9 ok", "\xc3\xa9", 3},
    {"\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8"
     "ab",
     "ab", 8},
    {"\xe9\xe9\xe9\xe9\xe9", "\xe9\xe9\xe9", 0},
    {"aaaaaaaaab", "aab", 7},
    {std::string(40, 'z') + std::string(40, 'y'), std::string(33, 'y'), 40},
    {std::string(100, 'a') + "b", std::string(40, 'a') + "b", 60},
};

TEST_P(AlgorithmTest, EdgeCases) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << "text \"" << row.text << "\" pattern \"" << row.pat << "\"");
    EXPECT_EQ(search(row.text, row.pat), row.want);
  }
}

// Every text of up to seven bytes and every pattern of up to four over three
// bytes: NUL, an ASCII letter and a byte that is negative when signed.
TEST_P(AlgorithmTest, AllShortInputsMatchBruteForce) {
  const char kBytes[] = {'\0', 'a', '\xff'};
  std::vector<std::string> strings = {""};
  for (size_t first = 0; strings.back().size() < 7;) {
    const size_t last = strings.size();
    for (size_t s = first; s < last; ++s)
      for (char b : kBytes) strings.push_back(strings[s] + b);
    first = last;
  }
  for (const std::string& text : strings) {
    for (const std::string& pat : strings) {
      if (pat.empty() || pat.size() > 4) continue;
      SCOPED_TRACE(testing::Message()
                   << "text size " << text.size() << " pattern size " << pat.size());
      ASSERT_EQ(search(text, pat), expected(text, pat));
    }
  }
}

// Long random lines over small and full alphabets, with patterns cut from the
// text (at its very end too), random patterns, patterns past 32 bytes and
// patterns longer than the text.
TEST_P(AlgorithmTest, RandomLinesMatchBruteForce) {
  std::mt19937 rng(20240611);
  const int kAlphabets[] = {2, 4, 256};
  for (int round = 0; round < 600; ++round) {
    const int alphabet = kAlphabets[round % 3];
    std::uniform_int_distribution<int> byte(0, alphabet - 1);
    std::uniform_int_distribution<int> size(0, round % 2 == 0 ? 60 : 1200);
    std::string text(static_cast<size_t>(size(rng)), '\0');
    for (char& c : text) c = static_cast<char>(alphabet == 256 ? byte(rng) : 'a' + byte(rng));

    std::uniform_int_distribution<int> patSize(1, 80);
    for (int k = 0; k < 8; ++k) {
      const size_t m = static_cast<size_t>(patSize(rng));
      std::string pat;
      if (k < 2 && m <= text.size()) {
        pat = text.substr(text.size() - m);
      } else if (k < 5 && m <= text.size()) {
        std::uniform_int_distribution<size_t> at(0, text.size() - m);
        pat = text.substr(at(rng), m);
      } else {
        pat.assign(m, '\0');
        for (char& c : pat) c = static_cast<char>(alphabet == 256 ? byte(rng) : 'a' + byte(rng));
      }
      SCOPED_TRACE(testing::Message() << "round " << round << " pattern size " << m);
      const int32_t want = expected(text, pat);
      const size_t found = std::string_view(text).find(pat);
      ASSERT_EQ(want, found == std::string_view::npos ? -1 : static_cast<int32_t>(found));
      ASSERT_EQ(search(text, pat), want);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, AlgorithmTest, testing::ValuesIn(kAlgorithms),
                         [](const testing::TestParamInfo<Named>& param) {
                           return std::string(param.param.name);
                         });

TEST(SearchAlgorithmSelector, OtherValuesStillSearchCorrectly) {
  // Values outside 1 to 4 fall back to the default algorithm.
  const std::string text = "xxneedle";
  for (int32_t selector : {-1, 5, 99}) {
    SCOPED_TRACE(selector);
    scanState.SearchAlgorithm = selector;
    const uint64_t before = scanState.counters.SearchAlgorithm_invocations_global_counter;
    EXPECT_EQ(Search_Algorithm(&scanState, text.data(), "needle", 8, 6), 2);
    EXPECT_EQ(Search_Algorithm(&scanState, text.data(), "needles", 8, 7), -1);
    EXPECT_EQ(scanState.counters.SearchAlgorithm_invocations_global_counter, before + 2);
  }
  scanState.SearchAlgorithm = 0;
}

}  // namespace
}  // namespace quorvendalis
