// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "driver.h"

namespace quorvendalis {

// A standard descriptor closed at start would be handed to the first file
// the run opens, and console text or a message would land in that file.
// /dev/null fills the gap, opened the other way round: reads of standard
// input and writes to standard output or error fail as they would on the
// closed descriptor, so that a filter fed nothing reports it and lost
// console output is still reported. Pattern entry takes the failed read as
// the end of its input.
bool keep_standard_streams_apart() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lower descriptors are open by now, so the lowest free one is fd.
    if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) return false;
  }
  // A console pipe that closes early must not kill the run: its writes fail
  // instead, and the run reports them when it ends.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace quorvendalis
