// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "output.h"

namespace quorvendalis {
namespace {

// Checks how 64-bit values are written as digits with a comma between groups of three, once in a
// short form and once filled up with zeros to 20 digits. Both functions write into the caller's
// buffer and return a pointer into it: the short form starts where its digits begin, the padded
// one at the first byte. Buffers are filled with '#' where a test has to tell written bytes from
// untouched ones.
struct Row {
  uint64_t value;
  const char* grouped;
  const char* padded;
};

const Row kRows[] = {
    {0, "0", "00,000,000,000,000,000,000"},
    {7, "7", "00,000,000,000,000,000,007"},
    {999, "999", "00,000,000,000,000,000,999"},
    {1000, "1,000", "00,000,000,000,000,001,000"},
    {1234, "1,234", "00,000,000,000,000,001,234"},
    {999999, "999,999", "00,000,000,000,000,999,999"},
    {1000000, "1,000,000", "00,000,000,000,001,000,000"},
    {123456789, "123,456,789", "00,000,000,000,123,456,789"},
    {1000000000, "1,000,000,000", "00,000,000,001,000,000,000"},
    {UINT64_C(9999999999999999999), "9,999,999,999,999,999,999", "09,999,999,999,999,999,999"},
    {UINT64_C(10000000000000000000), "10,000,000,000,000,000,000", "10,000,000,000,000,000,000"},
    {UINT64_MAX, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615"},
};

TEST(NumberText, GroupedAndZeroPaddedForms) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.value);
    char buffer[kNumberBufferSize];
    std::memset(buffer, '#', sizeof buffer);
    const char* text = _ui64toaVORPcomma(row.value, buffer, 10);
    EXPECT_STREQ(text, row.grouped);
    // Right-aligned: the text ends at position 25 and its NUL is at 26.
    EXPECT_EQ(text + std::strlen(text), buffer + 26);

    // Refilled only after the checks above, since text points into this buffer. Without it, digits
    // left by the first call could pass for the second's.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(_ui64toaVORPzerocomma(row.value, buffer, 10), buffer);
    EXPECT_STREQ(buffer, row.padded);
  }
}

TEST(NumberText, FixedTailsOfTheZeroPaddedForm) {
  char buffer[kNumberBufferSize];
  EXPECT_STREQ(_ui64toaVORPzerocomma(1234, buffer, 10) + kNineDigitsOffset, "000,001,234");
  EXPECT_STREQ(_ui64toaVORPzerocomma(1234, buffer, 10) + kSixDigitsOffset, "001,234");
  EXPECT_STREQ(_ui64toaVORPzerocomma(1, buffer, 10) + kNineDigitsOffset, "000,000,001");
  // The tail is a plain suffix, so higher digits drop out: the 1 of 1,000,000,000 is lost and nine
  // zeros remain.
  EXPECT_STREQ(_ui64toaVORPzerocomma(1000000000, buffer, 10) + kNineDigitsOffset, "000,000,000");
  EXPECT_STREQ(_ui64toaVORPzerocomma(1000001, buffer, 10) + kSixDigitsOffset, "000,001");
  EXPECT_STREQ(_ui64toaVORPzerocomma(30, buffer, 10) + kSixDigitsOffset, "000,030");
}

TEST(NumberText, TwoBuffersKeepTheirOwnValues) {
  char a[kNumberBufferSize];
  char b[kNumberBufferSize];
  const char* first = _ui64toaVORPcomma(12, a, 10);
  const char* second = _ui64toaVORPcomma(3456, b, 10);
  // Read only after the second call, so storage shared between calls would show here.
  EXPECT_STREQ(first, "12");
  EXPECT_STREQ(second, "3,456");
}

TEST(NumberText, OtherRadixesUseLetterDigitsAndFitTheBuffer) {
  char guard[kNumberBufferSize + 8];
  std::memset(guard, '#', sizeof guard);
  EXPECT_STREQ(_ui64toaVORPcomma(255, guard, 16), "ff");
  std::memset(guard, '#', sizeof guard);
  EXPECT_STREQ(_ui64toaVORPcomma(UINT64_MAX, guard, 11), "3,355,005,16a,429,071,284");
  // The guard is not refilled before this call, so the check below covers both this one and the
  // one before.
  EXPECT_STREQ(_ui64toaVORPzerocomma(35, guard, 36), "00,000,000,000,000,000,00z");
  EXPECT_EQ(std::string(guard + kNumberBufferSize, 8), "########");
}

// Radix 10 is the smallest in which UINT64_MAX fits 20 digits: radix 9 needs 21, and radix 2 needs
// 64 plus 21 commas. Above 36 the ten digits and 26 letters run out.
TEST(NumberText, RadixOutsideTenToThirtySixIsRefusedUntouched) {
  for (uint32_t radix : {0u, 1u, 2u, 9u, 37u, 1000u}) {
    SCOPED_TRACE(radix);
    char buffer[kNumberBufferSize];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(_ui64toaVORPcomma(UINT64_MAX, buffer, radix), nullptr);
    EXPECT_EQ(_ui64toaVORPzerocomma(UINT64_MAX, buffer, radix), nullptr);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
  }
}

}  // namespace
}  // namespace quorvendalis
