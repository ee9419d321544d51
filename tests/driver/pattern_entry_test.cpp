// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"

namespace quorvendalis {
namespace {

// Runs the pattern dialogue on in-memory streams and checks its questions, stored answers and
// status. enter() passes a string off as the typed lines and returns the filled sets with
// everything read_pattern_sets wrote. Each answer decides which question follows, so comparing
// that whole transcript with joined main_prompt and nested_prompt texts fixes both the questions
// asked and their order. Prompt numbers count from 1 and array places from 0.
struct Entry {
  int status;
  std::string prompts;
  PatternSet sets[4];
};

Entry enter(const std::string& answers) {
  Entry e;
  FILE* in = fmemopen(const_cast<char*>(answers.data()), answers.size(), "r");
  // /dev/null meets end of file at the first read, which is how an empty string becomes input
  // without a single answer.
  if (answers.empty()) in = std::fopen("/dev/null", "r");
  char* outData = nullptr;
  size_t outSize = 0;
  FILE* out = open_memstream(&outData, &outSize);
  e.status = read_pattern_sets(in, out, e.sets);
  // Closing comes before outData and outSize are used: open_memstream brings both up to date only
  // on a flush or close.
  std::fclose(out);
  std::fclose(in);
  e.prompts.assign(outData, outSize);
  std::free(outData);
  return e;
}

std::string main_prompt(int n) {
  return "Input Pattern" + std::to_string(n) + "(hit only 'Enter' to skip): ";
}

std::string nested_prompt(int n, int k) {
  return "- Input Pattern" + std::to_string(n) + "_NestedPattern" + std::to_string(k) +
         "(hit only 'Enter' to skip): ";
}

std::string text(const PatternField& f) { return std::string(f.text, f.len); }

TEST(PatternEntry, EmptyFirstAnswerAsksOnce) {
  Entry e = enter("\nignored\n");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.prompts, main_prompt(1));
  for (const PatternSet& s : e.sets) {
    EXPECT_EQ(s.mask.len, 0);
    for (const PatternField& f : s.nested) EXPECT_EQ(f.len, 0);
  }
}

TEST(PatternEntry, EmptyNestedAnswerMovesToTheNextSet) {
  // A, no nested pattern, B, no nested pattern, then an empty third mask, which ends the dialogue
  // before set 4 is asked for.
  Entry e = enter("A\n\nB\n\n\n");
  EXPECT_EQ(e.prompts, main_prompt(1) + nested_prompt(1, 1) + main_prompt(2) + nested_prompt(2, 1) +
                           main_prompt(3));
  EXPECT_EQ(text(e.sets[0].mask), "A");
  EXPECT_EQ(e.sets[0].nested[0].len, 0);
  EXPECT_EQ(text(e.sets[1].mask), "B");
  EXPECT_EQ(e.sets[2].mask.len, 0);
  EXPECT_EQ(e.sets[3].mask.len, 0);
}

TEST(PatternEntry, SixteenAnswersAskSixteenQuestionsInOrder) {
  std::string answers, want;
  for (int n = 1; n <= 4; ++n) {
    answers.append("m").append(std::to_string(n)).append("\n");
    want += main_prompt(n);
    for (int k = 1; k <= 3; ++k) {
      answers.append("n").append(std::to_string(n * 10 + k)).append("\n");
      want += nested_prompt(n, k);
    }
  }
  // The seventeenth line would show up as an extra prompt if a question followed the sixteenth.
  Entry e = enter(answers + "left over\n");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.prompts, want);
  EXPECT_EQ(text(e.sets[3].mask), "m4");
  // The number is n * 10 + k, so set 4 with nested pattern 3 holds n43.
  EXPECT_EQ(text(e.sets[3].nested[2]), "n43");
  EXPECT_EQ(text(e.sets[1].nested[1]), "n22");
}

TEST(PatternEntry, SecondNestedEmptyLeavesTheThirdUnasked) {
  Entry e = enter("*x*\nab\n\n\n");
  EXPECT_EQ(e.prompts, main_prompt(1) + nested_prompt(1, 1) + nested_prompt(1, 2) + main_prompt(2));
  EXPECT_EQ(text(e.sets[0].nested[0]), "ab");
  EXPECT_EQ(e.sets[0].nested[1].len, 0);
  EXPECT_EQ(e.sets[0].nested[2].len, 0);
}

TEST(PatternEntry, CarriageReturnStaysInTheAnswer) {
  Entry e = enter("*pdf?\r\nyou\r\n\n\n");
  EXPECT_EQ(text(e.sets[0].mask), "*pdf?\r");
  // Five visible characters and the carriage return make 6.
  EXPECT_EQ(e.sets[0].mask.len, 6);
  EXPECT_EQ(text(e.sets[0].nested[0]), "you\r");
}

TEST(PatternEntry, EndOfInputEndsTheAnswer) {
  // An answer cut off by the end of input keeps its characters; the next
  // question then meets the end at once and counts as empty.
  Entry e = enter("*abc*\nxy");
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(text(e.sets[0].nested[0]), "xy");
  EXPECT_EQ(e.sets[0].nested[1].len, 0);
  EXPECT_EQ(e.sets[1].mask.len, 0);
  EXPECT_EQ(e.prompts, main_prompt(1) + nested_prompt(1, 1) + nested_prompt(1, 2) + main_prompt(2));

  Entry none = enter("");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.sets[0].mask.len, 0);
}

TEST(PatternEntry, AnswerLengthLimit) {
  Entry fits = enter(std::string(256, 'a') + "\n\n\n");
  EXPECT_EQ(fits.status, 0);
  EXPECT_EQ(fits.sets[0].mask.len, 256);
  // The terminator follows the longest answer, so text needs room for 257 bytes.
  EXPECT_EQ(fits.sets[0].mask.text[256], '\0');

  // One character too many ends the dialogue: the refusal lands on the prompt stream, and c is
  // never asked for.
  Entry refused = enter("*\n" + std::string(257, 'b') + "\nc\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.prompts, main_prompt(1) + nested_prompt(1, 1) +
                                 "Quorvendalis: Pattern longer than 256 characters refused.\n");
}

}  // namespace
}  // namespace quorvendalis
