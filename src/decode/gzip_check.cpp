// SPDX-License-Identifier: Zlib
// The stream check walks a gzip stream's members and deflate blocks without
// producing output, and accepts only what zlib decodes without a fault. ISA-L
// decodes some streams that zlib refuses (incomplete Huffman codes among them),
// so its success alone does not say that zlib would have succeeded.
#include "gzip_check.h"

#include <cassert>

namespace quorvendalis {

namespace {

// Gzip header flags; FTEXT (1) means nothing to a decoder.
constexpr int32_t kFlagHeaderCrc = 2;
constexpr int32_t kFlagExtra = 4;
constexpr int32_t kFlagName = 8;
constexpr int32_t kFlagComment = 16;
constexpr int32_t kFlagReserved = 0xe0;

// Passes over up to *remaining whole bytes, those in the bit buffer first.
// Header fields are whole bytes, so the bit buffer holds whole bytes here.
void skip_bytes(BitReader* r, int32_t* remaining) {
  assert((r->count & 7) == 0);
  while (*remaining > 0 && r->count >= 8) {
    r->bits >>= 8;
    r->count -= 8;
    --*remaining;
  }
  if (*remaining == 0) return;
  r->bits = 0;
  int32_t skip = static_cast<int32_t>(r->end - r->p);
  if (skip > *remaining) skip = *remaining;
  r->p += skip;
  *remaining -= skip;
}

int32_t next_header_part(int32_t flags) {
  if (flags & kFlagExtra) return kCheckExtraLength;
  if (flags & kFlagName) return kCheckName;
  if (flags & kFlagComment) return kCheckComment;
  return kCheckBlockHeader;
}

bool read_member_header(GzipCheck* check, BitReader* r) {
  uint32_t id = 0, rest = 0;
  if (!take(r, 32, &id)) return false;
  refill(r);
  if (!take(r, 48, &rest)) return false;  // modification time, extra flags, system
  int32_t flags = static_cast<int32_t>(id >> 24);
  // A header CRC or a reserved flag is zlib's to judge.
  if ((id & 0xffffff) != 0x088b1f || (flags & (kFlagHeaderCrc | kFlagReserved)) != 0) return false;
  check->flags = flags;
  check->state = next_header_part(flags);
  return true;
}

}  // namespace

void gzip_check_start(GzipCheck* check) {
  check->state = kCheckMemberHeader;
  check->bits = 0;
  check->bitCount = 0;
  check->remaining = 0;
  check->flags = 0;
  check->finalBlock = false;
  check->members = 0;
  check->output = 0;
  check->lit = nullptr;
  check->dist = nullptr;
}

int32_t gzip_check_walk(GzipCheck* check, const unsigned char* p, int32_t n, bool last) {
  BitReader r = {p, p + n, check->bits, check->bitCount};
  // Every step below needs fewer bytes than the margin, so short of the
  // last piece a step starts only with the margin in hand.
  int32_t keep = last ? 8 : kGzipCheckMargin;
  const unsigned char* pause = n > keep ? r.end - keep : p;
  for (;;) {
    if (!last && r.p >= pause) break;
    refill(&r);
    bool ok = true;
    switch (check->state) {
      case kCheckMemberHeader:
        ok = read_member_header(check, &r);
        break;
      case kCheckExtraLength: {
        uint32_t len = 0;
        ok = take(&r, 16, &len);
        check->remaining = static_cast<int32_t>(len);
        check->state = kCheckExtraBody;
        break;
      }
      case kCheckExtraBody:
        skip_bytes(&r, &check->remaining);
        if (check->remaining == 0) {
          check->flags &= ~kFlagExtra;
          check->state = next_header_part(check->flags);
        } else if (last) {
          ok = false;
        }
        break;
      case kCheckName:
      case kCheckComment: {
        uint32_t byte = 0;
        ok = take(&r, 8, &byte);
        if (ok && byte == 0) {
          check->flags &= check->state == kCheckName ? ~kFlagName : ~kFlagComment;
          check->state = next_header_part(check->flags);
        }
        break;
      }
      case kCheckBlockHeader:
        ok = read_block_header(check, &r);
        break;
      case kCheckStoredBody:
        skip_bytes(&r, &check->remaining);
        if (check->remaining == 0)
          check->state = check->finalBlock ? kCheckTrailer : kCheckBlockHeader;
        else if (last)
          ok = false;
        break;
      case kCheckCodedBody:
        ok = walk_coded_block(check, &r, pause, last);
        break;
      case kCheckTrailer: {
        // CRC-32 and length are ISA-L's to compare; only their place is ours.
        uint32_t unused = 0;
        align_to_byte(&r);
        ok = take(&r, 32, &unused);
        refill(&r);
        ok = ok && take(&r, 32, &unused);
        ++check->members;
        check->state = kCheckBetweenMembers;
        break;
      }
      case kCheckBetweenMembers:
        if (r.count == 0 && r.p == r.end) {
          // Only the last piece gets here: the others keep the margin.
          check->bits = 0;
          check->bitCount = 0;
          return n;
        }
        check->state = kCheckMemberHeader;
        break;
    }
    if (!ok) return -1;
  }
  check->bits = r.bits;
  check->bitCount = r.count;
  return static_cast<int32_t>(r.p - p);
}

}  // namespace quorvendalis
