// SPDX-License-Identifier: Zlib
// The wildcard matcher against the matching rule written out plainly: the
// literal recursion on short masks and lines, the same recursion with its
// answers kept on any length. Mask and line lie in blocks of their exact
// size, so a read past either end is a finding; a slow input is one too
// (libFuzzer's -timeout), since the matcher's cost must stay bounded.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace {

using quorvendalis_fuzz::check;
using quorvendalis_fuzz::ExactBlock;
using quorvendalis_fuzz::fold;

// The recursion exactly as the rule states it, with nothing kept: it gives up
// (returns -1) after budget calls, which only short inputs stay within.
int literal(const std::string& mask, size_t i, const std::string& line, size_t j, int64_t* budget) {
  if (--*budget < 0) return -1;
  if (i == mask.size()) return j == line.size() ? 1 : 0;
  const char c = mask[i];
  if (c == '?' || c == '*') {
    const int rest = literal(mask, i + 1, line, j, budget);
    if (rest != 0) return rest;
    if (j == line.size()) return 0;
    return literal(mask, c == '?' ? i + 1 : i, line, j + 1, budget);
  }
  if (j == line.size()) return 0;
  return fold(c) == fold(line[j]) ? literal(mask, i + 1, line, j + 1, budget) : 0;
}

uint16_t matcher(const ExactBlock& mask, int32_t i, const ExactBlock& line, int32_t j) {
  quorvendalis::maskGLOBALlen = mask.size();
  quorvendalis::nameGLOBALlen = line.size();
  return quorvendalis::EnhancedMaskTest_OrEmpty(mask.data(), i, line.data(), j);
}

}  // namespace

// Input: a control byte, a flags byte, the mask length's low byte, the mask,
// the line. The control byte's low nibble picks the mask start, its high
// nibble the line start (the line scanner always starts both at 0). The
// flags byte's bit 0 is the mask length's ninth bit; masks stop at 256
// bytes, the longest pattern entry gives. With its top bit set, the mask
// keeps only wildcards and the letters a and B, and the line only a, A, b
// and B, which gives many partial matches.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  size_t k = static_cast<size_t>(data[1] & 1u) << 8 | data[2];
  if (k > 256) k = 256;
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  if (k > rest.size()) k = rest.size();
  std::string maskText = rest.substr(0, k), lineText = rest.substr(k);
  if ((data[1] & 0x80u) != 0) {
    static const char kMask[4] = {'*', '?', 'a', 'B'};
    static const char kLine[4] = {'a', 'A', 'b', 'B'};
    for (char& c : maskText) c = kMask[static_cast<unsigned char>(c) % 4];
    for (char& c : lineText) c = kLine[static_cast<unsigned char>(c) % 4];
  }
  const ExactBlock mask(maskText), line(lineText);
  quorvendalis_fuzz::ReferenceMatch ref(maskText, lineText);

  const uint16_t whole = matcher(mask, 0, line, 0);
  check(whole == ref.at(0, 0), "the whole line against the whole mask");
  int64_t budget = 1 << 16;
  const int plain = literal(maskText, 0, lineText, 0, &budget);
  check(plain < 0 || plain == whole, "the literal recursion agrees");

  const size_t i = (data[0] & 15u) % (maskText.size() + 1);
  const size_t j = (data[0] >> 4) % (lineText.size() + 1);
  const uint16_t part = matcher(mask, static_cast<int32_t>(i), line, static_cast<int32_t>(j));
  check(part == ref.at(i, j), "a mask tail against a line tail");
  return 0;
}
