// SPDX-License-Identifier: Zlib
// The pieces of the decoder's fast path: the reader of the compressed file's
// pieces, the stream check's helper thread and the page populator, and the
// one structure that holds their state for a file.
#pragma once

#include <isa-l/igzip_lib.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "gzip_check.h"

namespace quorvendalis {

// The compressed file is read in pieces of this size.
constexpr int32_t kPieceSize = 327680;

// Input still to be taken by the check or by ISA-L is moved in front of the
// next piece; more than this sends the file to zlib.
constexpr int32_t kCarrySize = 65536;
static_assert(kCarrySize >= kGzipCheckMargin);

// A file this long or longer has its check walked on the helper thread;
// a shorter one is over before a thread would pay for itself.
constexpr int64_t kHelperFileSize = 4 * int64_t{kPieceSize};

// One reader of the compressed file, with its own pieces at its own offset.
struct Feed {
  unsigned char input[kCarrySize + kPieceSize];
  int fd;
  int64_t offset;
  int32_t held;  // bytes in front of the piece still to be taken
  int32_t size;  // bytes in the piece
  bool last;     // the piece ends the file
};

// Starts f at the first byte of the file open on fd.
void feed_start(Feed* f, int fd);

// The input not yet taken: the held bytes and the piece after them.
inline unsigned char* feed_data(Feed* f) { return f->input + kCarrySize - f->held; }
inline int32_t feed_length(const Feed* f) { return f->held + f->size; }

// Keeps the last held bytes of the piece in front of the next one and reads
// it: a whole piece, or what is left of the file. False on a read error.
bool next_piece(Feed* f, int32_t held);

enum CheckState : int32_t { kWalking, kPassed, kRefused };

// What the check has vouched for so far, handed from the check to ISA-L.
struct Vouched {
  std::mutex lock;
  std::condition_variable changed;
  int64_t pieces;  // pieces walked
  int64_t output;  // text counted for them
  int32_t state;
  bool stop;  // ISA-L gave up: the check need not go on
};

// The stream check with its own reader of the file.
struct Checker {
  Feed feed;
  GzipCheck check;
  int32_t capacity;
  Vouched* vouched;
};

// ISA-L with its reader of the file and the members it has begun.
struct Inflater {
  Feed feed;
  inflate_state inflate;
  int32_t members;
};

// Faults in the buffer's pages ahead of ISA-L's writes.
struct Populator {
  char* buffer;
  int64_t length;
  uintptr_t pageMask;
  std::atomic<bool> stop;
};

// Everything the fast path keeps for one file: about a megabyte, kept for
// the run rather than on the stack, and the helper threads it started.
struct FastPath {
  Inflater inflater;
  Checker checker;
  Vouched vouched;
  Populator populator;
  pthread_t checking;
  pthread_t populating;
  bool checksBeside;  // the check walks on the checking thread
  bool populates;
};

// Starts the check of the file open on fd, for a text of at most capacity
// bytes; on its own thread when beside is set and the thread starts.
void start_check(FastPath* p, int fd, int32_t capacity, bool beside);

// In turn, walks the next piece; on the thread, does nothing.
void check_in_turn(FastPath* p, int32_t* held);

// Waits until the check has walked more than pieces pieces or ended, and
// returns the text it vouches for; -1 once it refused the file.
int64_t wait_for_check(Vouched* v, int64_t pieces);

// Ends the checking thread, whether or not its walk is over.
void stop_check(FastPath* p);

// Starts faulting in the buffer's pages for a text of length bytes, on a
// thread of its own; nothing is done when length is 0 or the thread cannot
// start.
void start_populating(FastPath* p, char* buffer, int64_t length);
void stop_populating(FastPath* p);

}  // namespace quorvendalis
