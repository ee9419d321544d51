// SPDX-License-Identifier: Zlib
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "front_end.h"

namespace quorvendalis {

void make_run_id(unsigned char id[kRunIdSize]) {
  size_t got = 0;
  while (got < kRunIdSize) {
    const ssize_t n = getrandom(id + got, kRunIdSize - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == kRunIdSize) return;
  // Without the kernel's random bytes, the time and the process still tell
  // this run from the others that a result could come from.
  timespec wall{};
  timespec since{};
  clock_gettime(CLOCK_REALTIME, &wall);
  clock_gettime(CLOCK_MONOTONIC, &since);
  const uint64_t mix[2] = {
      static_cast<uint64_t>(wall.tv_sec) << 20 ^ static_cast<uint64_t>(wall.tv_nsec),
      static_cast<uint64_t>(getpid()) << 40 ^ static_cast<uint64_t>(since.tv_sec) << 30 ^
          static_cast<uint64_t>(since.tv_nsec)};
  static_assert(sizeof mix == kRunIdSize, "the identity is two words");
  std::memcpy(id, mix, kRunIdSize);
}

}  // namespace quorvendalis
