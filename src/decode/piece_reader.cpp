// SPDX-License-Identifier: Zlib
// The reader of a compressed file's pieces: the check and ISA-L each read the
// file for themselves, through the same descriptor, at their own offsets.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fast_path.h"

namespace quorvendalis {

void feed_start(Feed* f, int fd) {
  f->fd = fd;
  f->offset = 0;
  f->held = 0;
  f->size = 0;
  f->last = false;
}

bool next_piece(Feed* f, int32_t held) {
  unsigned char* piece = f->input + kCarrySize;
  std::memmove(piece - held, piece + f->size - held, static_cast<size_t>(held));
  f->held = held;
  int32_t got = 0;
  while (got < kPieceSize) {
    ssize_t n = pread(f->fd, piece + got, static_cast<size_t>(kPieceSize - got), f->offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<int32_t>(n);
    f->offset += n;
  }
  f->size = got;
  f->last = got < kPieceSize;
  return true;
}

}  // namespace quorvendalis
