// SPDX-License-Identifier: Zlib
// The fast path: ISA-L inflates, and the stream check walks the same
// compressed bytes ahead of it. ISA-L's room is bounded by the text the check
// has counted for the input it walked. That keeps it inside the buffer, and it
// keeps the scratch bytes ISA-L may write past the end of its output (but
// within its room) from landing after the end of the text. ISA-L's text is
// kept only when the check has passed the whole file.
//
// On a large file the check runs on a helper thread of its own, so that its
// walk costs no wall time: it reads the file for itself, through the same
// descriptor, and only ever tells the inflater how much text it vouches for.
// It blocks every signal and touches nothing else of the run.
//
// A second helper faults in the buffer's pages that the file's text will
// fill, ahead of ISA-L's writes: the kernel clears every fresh page, and on
// the inflater's way that clearing costs as much as a sixth of its time. It
// only asks the kernel for the pages and changes no byte of the buffer.
#include <isa-l/igzip_lib.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gzip_check.h"

namespace quorvendalis {

namespace {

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

void feed_start(Feed* f, int fd) {
  f->fd = fd;
  f->offset = 0;
  f->held = 0;
  f->size = 0;
  f->last = false;
}

unsigned char* feed_data(Feed* f) { return f->input + kCarrySize - f->held; }
int32_t feed_length(const Feed* f) { return f->held + f->size; }

// Keeps the last held bytes of the piece in front of the next one and reads
// it: a whole piece, or what is left of the file. False on a read error.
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

struct Checker {
  Feed feed;
  GzipCheck check;
  int32_t capacity;
  Vouched* vouched;
};

// Walks the next piece and tells what it came to; false once the walk is
// over, the whole file passed or refused.
bool check_next_piece(Checker* c, int32_t* held) {
  Feed* f = &c->feed;
  bool refused = !next_piece(f, *held);
  if (!refused) {
    const int32_t n = feed_length(f);
    const int32_t taken = gzip_check_walk(&c->check, feed_data(f), n, f->last);
    refused = taken < 0 || c->check.output > c->capacity || (f->last && taken != n);
    *held = n - taken;
    if (!f->last && *held > kCarrySize) refused = true;
  }
  const bool over = refused || f->last;
  Vouched* v = c->vouched;
  {
    std::lock_guard<std::mutex> hold(v->lock);
    ++v->pieces;
    v->output = c->check.output;
    if (over) v->state = refused ? kRefused : kPassed;
  }
  v->changed.notify_one();
  return !over;
}

void* check_whole_file(void* arg) {
  Checker* c = static_cast<Checker*>(arg);
  int32_t held = 0;
  while (check_next_piece(c, &held)) {
    std::lock_guard<std::mutex> hold(c->vouched->lock);
    if (c->vouched->stop) break;
  }
  return nullptr;
}

struct Inflater {
  Feed feed;
  inflate_state inflate;
  int32_t members;
};

void start_next_member(Inflater* d) {
  inflate_state* s = &d->inflate;
  uint8_t* nextIn = s->next_in;
  uint32_t availIn = s->avail_in;
  uint8_t* nextOut = s->next_out;
  uint32_t availOut = s->avail_out;
  isal_inflate_reset(s);
  s->next_in = nextIn;
  s->avail_in = availIn;
  s->next_out = nextOut;
  s->avail_out = availOut;
  s->crc_flag = ISAL_GZIP;
  ++d->members;
}

// Inflates until the input or the room runs out. False on any fault.
bool inflate_available(Inflater* d) {
  inflate_state* s = &d->inflate;
  for (;;) {
    if (s->block_state == ISAL_BLOCK_FINISH) {
      if (s->avail_in == 0) return true;
      // Whether this is a member is the check's to say; ISA-L only decodes.
      start_next_member(d);
    }
    uint32_t inBefore = s->avail_in, outBefore = s->avail_out;
    if (isal_inflate(s) != ISAL_DECOMP_OK) return false;
    if (s->block_state == ISAL_BLOCK_FINISH) continue;
    if (s->avail_in == 0) return true;
    // Out of room, ISA-L may still take a block's end or a trailer; once it
    // stops, it waits for the check to count more text.
    if (s->avail_in == inBefore && s->avail_out == outBefore) return s->avail_out == 0;
  }
}

// Inflates the next piece with room up to the text vouched for; false on a
// fault or when more input is held than a piece can carry.
bool inflate_next_piece(Inflater* d, const uint8_t* out, int64_t vouched) {
  Feed* f = &d->feed;
  inflate_state* s = &d->inflate;
  if (!next_piece(f, static_cast<int32_t>(s->avail_in))) return false;
  s->next_in = feed_data(f);
  s->avail_in = static_cast<uint32_t>(feed_length(f));
  s->avail_out = static_cast<uint32_t>(vouched - (s->next_out - out));
  if (!inflate_available(d)) return false;
  return f->last || s->avail_in <= static_cast<uint32_t>(kCarrySize);
}

// Waits until the check has walked more than pieces pieces or ended, and
// returns the text it vouches for; -1 once it refused the file.
int64_t wait_for_check(Vouched* v, int64_t pieces) {
  std::unique_lock<std::mutex> hold(v->lock);
  v->changed.wait(hold, [&] { return v->pieces > pieces || v->state != kWalking; });
  return v->state == kRefused ? -1 : v->output;
}

// The buffer's pages are faulted in a large page at a time, so that the
// helper stops soon after the file is over.
constexpr int64_t kPopulateStep = int64_t{2} << 20;

struct Populator {
  char* buffer;
  int64_t length;
  std::atomic<bool> stop;
};

void* populate_buffer(void* arg) {
  Populator* p = static_cast<Populator*>(arg);
  static const uintptr_t pageMask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p->buffer) & ~pageMask;
  const uintptr_t end = reinterpret_cast<uintptr_t>(p->buffer) + static_cast<uintptr_t>(p->length);
  for (uintptr_t at = start; at < end && !p->stop.load(std::memory_order_relaxed);) {
    const uintptr_t next = std::min(at + static_cast<uintptr_t>(kPopulateStep), end);
    // A kernel that does not know the request leaves the faults to ISA-L.
    if (madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL)
      break;
    at = next;
  }
  return nullptr;
}

// The text the file will come to, as far as its last member's trailer tells:
// exact for a file of one member, too short for more, 0 when unreadable.
int64_t expected_text(int fd, int64_t diskSize) {
  unsigned char size[4];
  if (diskSize < 18 || pread(fd, size, 4, diskSize - 4) != 4) return 0;
  return int64_t{size[0]} | int64_t{size[1]} << 8 | int64_t{size[2]} << 16 | int64_t{size[3]} << 24;
}

bool decode_stream(Inflater* d, Checker* c, int fd, int64_t diskSize, bool helper, char* buffer,
                   int32_t capacity, int32_t* decodedLength, const TextProgress* progress) {
  unsigned char signature[2];
  if (pread(fd, signature, 2, 0) != 2 || signature[0] != 0x1f || signature[1] != 0x8b) return false;
  static Vouched vouched;
  vouched.pieces = 0;
  vouched.output = 0;
  vouched.state = kWalking;
  vouched.stop = false;
  feed_start(&c->feed, fd);
  gzip_check_start(&c->check);
  c->capacity = capacity;
  c->vouched = &vouched;

  feed_start(&d->feed, fd);
  isal_inflate_init(&d->inflate);
  d->inflate.crc_flag = ISAL_GZIP;
  d->inflate.next_out = reinterpret_cast<uint8_t*>(buffer);
  d->inflate.avail_out = 0;
  d->inflate.avail_in = 0;
  d->members = 1;
  const uint8_t* const out = reinterpret_cast<uint8_t*>(buffer);

  pthread_t thread;
  helper = helper && start_helper_thread(&thread, check_whole_file, c);
  static Populator populator;
  populator.buffer = buffer;
  populator.length = helper ? std::min<int64_t>(expected_text(fd, diskSize), capacity) : 0;
  populator.stop = false;
  pthread_t populating;
  const bool populates =
      populator.length > 0 && start_helper_thread(&populating, populate_buffer, &populator);
  // Done in turn, the check walks each piece just before ISA-L inflates it.
  int32_t checkHeld = 0;
  bool inflated = true;
  for (int64_t piece = 0;; ++piece) {
    if (!helper && vouched.state == kWalking) check_next_piece(c, &checkHeld);
    const int64_t room = wait_for_check(&vouched, piece);
    if (room < 0 || !inflate_next_piece(d, out, room)) {
      inflated = false;
      break;
    }
    if (progress != nullptr)
      progress->grown(progress->context, static_cast<int32_t>(d->inflate.next_out - out));
    if (d->feed.last) break;
  }
  if (helper) {
    {
      std::lock_guard<std::mutex> hold(vouched.lock);
      vouched.stop = true;
    }
    pthread_join(thread, nullptr);
  }
  if (populates) {
    populator.stop = true;
    pthread_join(populating, nullptr);
  }
  // The check has vouched for the whole stream; ISA-L must have decoded all
  // of it, member for member, to the length the check counted.
  inflate_state* s = &d->inflate;
  if (!inflated || vouched.state != kPassed || s->block_state != ISAL_BLOCK_FINISH ||
      s->avail_in != 0 || d->members != c->check.members || s->next_out - out != c->check.output)
    return false;
  *decodedLength = static_cast<int32_t>(c->check.output);
  return true;
}

}  // namespace

bool decode_with_isal_as(const ListedFile& file, char* buffer, int32_t capacity,
                         int32_t* decodedLength, FastPathCheck how, const TextProgress* progress) {
  // About a megabyte of state: kept for the run rather than on the stack.
  static Inflater inflater;
  static Checker checker;
  const int fd = fileno(file.f);
  bool helper = how == kCheckBeside;
  if (how == kCheckChosen) helper = file.diskSize >= kHelperFileSize && more_than_one_processor();
  return decode_stream(&inflater, &checker, fd, file.diskSize, helper, buffer, capacity,
                       decodedLength, progress);
}

bool decode_with_isal(const ListedFile& file, char* buffer, int32_t capacity,
                      int32_t* decodedLength, const TextProgress* progress) {
  return decode_with_isal_as(file, buffer, capacity, decodedLength, kCheckChosen, progress);
}

}  // namespace quorvendalis
