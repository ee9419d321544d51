// SPDX-License-Identifier: Zlib
// Number text for any 64-bit value and any radix: the text against digits
// made by the standard library, nothing written outside the 27-byte buffer,
// and nothing at all for a radix the routines refuse.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "output.h"

namespace {

using quorvendalis::kNumberBufferSize;
using quorvendalis_fuzz::check;

std::string digits_of(uint64_t value, uint32_t radix) {
  char digits[65];
  std::to_chars_result r =
      std::to_chars(digits, digits + sizeof digits, value, static_cast<int>(radix));
  return std::string(digits, r.ptr);
}

// A comma in front of every third digit counted from the right, none first.
std::string grouped(const std::string& digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// One buffer of exactly the documented size, marked so that untouched bytes
// can be told from written ones.
struct Buffer {
  Buffer() { std::memset(bytes, 'Z', kNumberBufferSize); }
  ~Buffer() { delete[] bytes; }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  bool untouched() const {
    for (int i = 0; i < kNumberBufferSize; ++i)
      if (bytes[i] != 'Z') return false;
    return true;
  }
  char* bytes = new char[kNumberBufferSize];
};

void check_radix(uint64_t value, uint32_t radix) {
  Buffer g, z;
  char* text = quorvendalis::_ui64toaVORPcomma(value, g.bytes, radix);
  char* padded = quorvendalis::_ui64toaVORPzerocomma(value, z.bytes, radix);
  if (radix < 10 || radix > 36) {
    check(text == nullptr && padded == nullptr, "an unusable radix is refused");
    check(g.untouched() && z.untouched(), "a refused radix writes nothing");
    return;
  }
  const std::string digits = digits_of(value, radix);
  const std::string want = grouped(digits);
  check(text != nullptr && padded == z.bytes, "a usable radix gives text");
  check(g.bytes[26] == '\0' && z.bytes[26] == '\0', "NUL at position 26");
  check(text == g.bytes + 26 - want.size(), "grouped text ends at position 25");
  check(std::string(text) == want, "grouped text");
  check(digits.size() <= 20, "at most twenty digits");
  check(std::string(padded) == grouped(std::string(20 - digits.size(), '0') + digits),
        "zero-padded text");
}

}  // namespace

// Input: the value in up to eight bytes, least significant first; a ninth
// byte, or four more bytes, give a radix other than 10.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size && i < 8; ++i) value |= static_cast<uint64_t>(data[i]) << (8 * i);
  check_radix(value, 10);
  if (size == 9) check_radix(value, data[8]);
  if (size >= 12) {
    uint32_t radix = 0;
    std::memcpy(&radix, data + 8, 4);
    check_radix(value, radix);
  }
  return 0;
}
