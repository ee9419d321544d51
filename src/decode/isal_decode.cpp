// The fast path: ISA-L inflates, and the stream check walks each piece of
// input first. ISA-L's room is bounded by the text the check has counted for
// the input it walked. That keeps it inside the buffer, and it keeps the
// scratch bytes ISA-L may write past the end of its output (but within its
// room) from landing after the end of the text.
#include <isa-l/igzip_lib.h>

#include <cstdio>
#include <cstring>

#include "gzip_check.h"

namespace quorvendalis {

namespace {

// The compressed file is read in pieces of this size.
constexpr int32_t kPieceSize = 327680;

// Input still to be taken by the check or by ISA-L is moved in front of the
// next piece; more than this sends the file to zlib.
constexpr int32_t kCarrySize = 65536;
static_assert(kCarrySize >= kGzipCheckMargin);

struct FastDecode {
  unsigned char input[kCarrySize + kPieceSize];
  inflate_state inflate;
  GzipCheck check;
  int32_t members;
};

void start_next_member(FastDecode* d) {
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
bool inflate_available(FastDecode* d) {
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

bool decode_stream(FastDecode* d, FILE* f, char* buffer, int32_t capacity, int32_t* decodedLength) {
  unsigned char* piece = d->input + kCarrySize;
  size_t got = std::fread(piece, 1, kPieceSize, f);
  if (std::ferror(f) || got < 2 || piece[0] != 0x1f || piece[1] != 0x8b) return false;

  gzip_check_start(&d->check);
  isal_inflate_init(&d->inflate);
  d->inflate.crc_flag = ISAL_GZIP;
  d->inflate.next_out = reinterpret_cast<uint8_t*>(buffer);
  d->inflate.avail_out = 0;
  d->members = 1;
  uint8_t* const out = reinterpret_cast<uint8_t*>(buffer);
  // Bytes before the piece that the check and ISA-L have still to take.
  int32_t checkHeld = 0, inflateHeld = 0;
  for (;;) {
    int32_t size = static_cast<int32_t>(got);
    bool last = size < kPieceSize;
    int32_t taken = gzip_check_walk(&d->check, piece - checkHeld, checkHeld + size, last);
    if (taken < 0 || d->check.output > capacity) return false;
    checkHeld += size - taken;

    inflate_state* s = &d->inflate;
    s->next_in = piece - inflateHeld;
    s->avail_in = static_cast<uint32_t>(inflateHeld + size);
    s->avail_out = static_cast<uint32_t>(d->check.output - (s->next_out - out));
    if (!inflate_available(d)) return false;
    inflateHeld = static_cast<int32_t>(s->avail_in);
    if (last) break;

    int32_t held = checkHeld > inflateHeld ? checkHeld : inflateHeld;
    if (held > kCarrySize) return false;
    std::memmove(piece - held, piece + size - held, static_cast<size_t>(held));
    got = std::fread(piece, 1, kPieceSize, f);
    if (std::ferror(f)) return false;
  }
  // The check has vouched for the whole stream; ISA-L must have decoded all
  // of it, member for member, to the length the check counted.
  inflate_state* s = &d->inflate;
  if (s->block_state != ISAL_BLOCK_FINISH || s->avail_in != 0 || d->members != d->check.members ||
      s->next_out - out != d->check.output)
    return false;
  *decodedLength = static_cast<int32_t>(d->check.output);
  return true;
}

}  // namespace

bool decode_with_isal(FILE* f, char* buffer, int32_t capacity, int32_t* decodedLength) {
  // Half a megabyte of state: kept for the run rather than on the stack.
  static FastDecode decode;
  return decode_stream(&decode, f, buffer, capacity, decodedLength);
}

}  // namespace quorvendalis
