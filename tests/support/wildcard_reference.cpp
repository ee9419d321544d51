// SPDX-License-Identifier: Zlib
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvendalis_test {

namespace {

// Decides wildcard matches by recursion over positions in mask and line, with at() caching what
// decide() works out. Each step advances i or j, so the recursion ends.
unsigned char fold(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - 0x20) : u;
}

}  // namespace

// Positions run up to and including both ends, hence the extra one; -1 marks an undecided pair.
// Mask and line are held by reference and must outlive the object.
WildcardReference::WildcardReference(const std::string& mask, const std::string& line)
    : mask_(mask), line_(line), known_((mask.size() + 1) * (line.size() + 1), -1) {}

int WildcardReference::at(size_t i, size_t j) {
  signed char& known = known_[i * (line_.size() + 1) + j];
  if (known < 0) known = static_cast<signed char>(decide(i, j));
  return known;
}

int WildcardReference::decide(size_t i, size_t j) {
  if (i == mask_.size()) return j == line_.size() ? 1 : 0;
  const char c = mask_[i];
  if (c == '?' || c == '*') {
    // Mask "a?" matches line "a" here, the question mark taking nothing.
    if (at(i + 1, j) == 1) return 1;
    if (j == line_.size()) return 0;
    return c == '?' ? at(i + 1, j + 1) : at(i, j + 1);
  }
  if (j == line_.size()) return 0;
  return fold(c) == fold(line_[j]) ? at(i + 1, j + 1) : 0;
}

int wildcard_reference(const std::string& mask, const std::string& line) {
  return WildcardReference(mask, line).at(0, 0);
}

}  // namespace quorvendalis_test
