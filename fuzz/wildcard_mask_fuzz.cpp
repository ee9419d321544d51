// SPDX-License-Identifier: Zlib
// The wildcard matcher against the matching rule written out plainly, on
// whole lines and on tails of mask and line. Mask and line lie in blocks of their exact
// size, so a read past either end is a finding; a slow input is one too
// (libFuzzer's -timeout), since the matcher's cost must stay bounded.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace {

// The scan state of every call made here, its counters only ever added to.
quorvendalis::ScanState scanState;

using quorvendalis_fuzz::check;
using quorvendalis_fuzz::ExactBlock;

uint16_t matcher(const ExactBlock& mask, int32_t i, const ExactBlock& line, int32_t j) {
  scanState.maskGLOBALlen = mask.size();
  scanState.nameGLOBALlen = line.size();
  return quorvendalis::EnhancedMaskTest_OrEmpty(scanState, mask.data(), i, line.data(), j);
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
  quorvendalis_test::WildcardReference ref(maskText, lineText);

  const uint16_t whole = matcher(mask, 0, line, 0);
  check(whole == ref.at(0, 0), "the whole line against the whole mask");

  const size_t i = (data[0] & 15u) % (maskText.size() + 1);
  const size_t j = (data[0] >> 4) % (lineText.size() + 1);
  const uint16_t part = matcher(mask, static_cast<int32_t>(i), line, static_cast<int32_t>(j));
  check(part == ref.at(i, j), "a mask tail against a line tail");
  return 0;
}
