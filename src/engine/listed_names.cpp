// SPDX-License-Identifier: Zlib
#include <cstdint>

#include "engine.h"

namespace quorvendalis {

// A name needs its line feed: a last name without one is not processed. An
// over-long line keeps being counted, so that it is recognised and skipped.
int32_t next_listed_name(const char* list, int32_t size, int32_t* pos, char name[kMaxNameLen + 1]) {
  int32_t nameLen = 0;
  while (*pos < size) {
    const char c = list[(*pos)++];
    if (c == '\n') {
      if (nameLen >= 1 && nameLen <= kMaxNameLen) {
        name[nameLen] = '\0';
        return nameLen;
      }
      nameLen = 0;
    } else if (c != '\r') {
      if (nameLen < kMaxNameLen) name[nameLen] = c;
      ++nameLen;
    }
  }
  return 0;
}

}  // namespace quorvendalis
