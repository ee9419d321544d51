// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "output.h"

namespace quorvendalis {

namespace {

// Writes the digits of value least significant first from buffer[0], then
// reverses them; returns their count. A radix of 10 or more needs at most
// twenty digits for any 64-bit value, so the buffer always has room.
int digit_string(uint64_t value, char* buffer, uint32_t radix) {
  int count = 0;
  do {
    uint32_t digit = static_cast<uint32_t>(value % radix);
    buffer[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= radix;
  } while (value != 0);
  buffer[count] = '\0';
  for (int i = 0, j = count - 1; i < j; ++i, --j) {
    char c = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = c;
  }
  return count;
}

bool radix_usable(uint32_t radix) { return radix >= 10 && radix <= 36; }

}  // namespace

// The digits move right inside the one buffer, never left of where they are
// read, so no second buffer is needed.
char* _ui64toaVORPcomma(uint64_t value, char* buffer, uint32_t radix) {
  if (!radix_usable(radix)) return nullptr;
  int count = digit_string(value, buffer, radix);
  int to = 26;
  buffer[to] = '\0';
  for (int from = count - 1, written = 0; from >= 0; --from) {
    buffer[--to] = buffer[from];
    ++written;
    if (written % 3 == 0 && from > 0) buffer[--to] = ',';
  }
  return buffer + to;
}

char* _ui64toaVORPzerocomma(uint64_t value, char* buffer, uint32_t radix) {
  if (!radix_usable(radix)) return nullptr;
  int count = digit_string(value, buffer, radix);
  buffer[26] = '\0';
  int from = count - 1;
  for (int to = 25, place = 1; to >= 0; ++place) {
    buffer[to--] = from >= 0 ? buffer[from--] : '0';
    if (place % 3 == 0 && to >= 0) buffer[to--] = ',';
  }
  return buffer;
}

}  // namespace quorvendalis
