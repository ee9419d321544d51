// SPDX-License-Identifier: Zlib
// The fast path: ISA-L inflates, and the stream check walks the same
// compressed bytes ahead of it. ISA-L's room is bounded by the text the check
// has counted for the input it walked. That keeps it inside the buffer, and it
// keeps the scratch bytes ISA-L may write past the end of its output (but
// within its room) from landing after the end of the text. ISA-L's text is
// kept only when the check has passed the whole file.
//
// On a large file the check walks on a helper thread, and a second helper
// faults in the buffer's pages ahead of ISA-L.
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "fast_path.h"
#include "gzip_check.h"
#include "threads.h"

namespace quorvendalis {

namespace {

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

bool decode_stream(FastPath* p, int fd, int64_t diskSize, bool helper, char* buffer,
                   int32_t capacity, int32_t* decodedLength, const TextProgress* progress) {
  unsigned char signature[2];
  if (pread(fd, signature, 2, 0) != 2 || signature[0] != 0x1f || signature[1] != 0x8b) return false;
  Inflater* d = &p->inflater;
  feed_start(&d->feed, fd);
  isal_inflate_init(&d->inflate);
  d->inflate.crc_flag = ISAL_GZIP;
  d->inflate.next_out = reinterpret_cast<uint8_t*>(buffer);
  d->inflate.avail_out = 0;
  d->inflate.avail_in = 0;
  d->members = 1;
  const uint8_t* const out = reinterpret_cast<uint8_t*>(buffer);

  start_check(p, fd, capacity, helper);
  start_populating(p, buffer,
                   p->checksBeside ? std::min<int64_t>(expected_text(fd, diskSize), capacity) : 0);
  int32_t checkHeld = 0;
  bool inflated = true;
  for (int64_t piece = 0;; ++piece) {
    check_in_turn(p, &checkHeld);
    const int64_t room = wait_for_check(&p->vouched, piece);
    if (room < 0 || !inflate_next_piece(d, out, room)) {
      inflated = false;
      break;
    }
    if (progress != nullptr)
      progress->grown(progress->context, static_cast<int32_t>(d->inflate.next_out - out));
    if (d->feed.last) break;
  }
  stop_check(p);
  stop_populating(p);
  // The check has vouched for the whole stream; ISA-L must have decoded all
  // of it, member for member, to the length the check counted.
  const GzipCheck& check = p->checker.check;
  inflate_state* s = &d->inflate;
  if (!inflated || p->vouched.state != kPassed || s->block_state != ISAL_BLOCK_FINISH ||
      s->avail_in != 0 || d->members != check.members || s->next_out - out != check.output)
    return false;
  *decodedLength = static_cast<int32_t>(check.output);
  return true;
}

}  // namespace

struct DecodeRoom {
  FastPath fast;
};

DecodeRoom* new_decode_room() { return new (std::nothrow) DecodeRoom{}; }

void free_decode_room(DecodeRoom* room) { delete room; }

bool decode_with_isal_as(const ListedFile& file, char* buffer, int32_t capacity,
                         int32_t* decodedLength, FastPathCheck how, const TextProgress* progress,
                         DecodeRoom* room) {
  if (room == nullptr) {
    DecodeRoom* own = new_decode_room();
    const bool took = own != nullptr && decode_with_isal_as(file, buffer, capacity, decodedLength,
                                                            how, progress, own);
    free_decode_room(own);
    return took;
  }
  bool helper = how == kCheckBeside;
  if (how == kCheckChosen) helper = file.diskSize >= kHelperFileSize && more_than_one_processor();
  return decode_stream(&room->fast, fileno(file.f), file.diskSize, helper, buffer, capacity,
                       decodedLength, progress);
}

bool decode_with_isal(const ListedFile& file, char* buffer, int32_t capacity,
                      int32_t* decodedLength, const TextProgress* progress, DecodeRoom* room) {
  return decode_with_isal_as(file, buffer, capacity, decodedLength, kCheckChosen, progress, room);
}

}  // namespace quorvendalis
