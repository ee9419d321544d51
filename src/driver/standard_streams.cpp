// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "driver.h"

namespace quorvendalis {

// A standard descriptor closed at start would be handed to the first file
// the run opens, and console text or a message would land in that file.
// /dev/null opened for reading fills the gap: input from it ends at once, and
// writes to it fail, so that lost console output is still reported.
bool keep_standard_streams_apart() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so the lowest free one is fd.
    if (open("/dev/null", O_RDONLY) != fd) return false;
  }
  // A console pipe that closes early must not kill the run: its writes fail
  // instead, and the run reports them when it ends.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace quorvendalis
