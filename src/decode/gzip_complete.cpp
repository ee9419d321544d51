#include <zlib.h>

#include <cstdio>

#include "decode.h"

namespace quorvendalis {

namespace {

constexpr size_t kPieceSize = 65536;

// Keeps at least two unread bytes in front of the inflater when the file has
// them, moving what is left to the piece's start; false at a read error.
bool top_up(FILE* f, unsigned char* piece, z_stream* z) {
  if (z->avail_in >= 2) return true;
  for (uInt i = 0; i < z->avail_in; ++i) piece[i] = z->next_in[i];
  size_t got = std::fread(piece + z->avail_in, 1, kPieceSize - z->avail_in, f);
  if (std::ferror(f)) return false;
  z->next_in = piece;
  z->avail_in += static_cast<uInt>(got);
  return true;
}

}  // namespace

// Members are taken the way gzread takes them: after a member's trailer a new
// member begins only where the next two bytes are the gzip signature, and
// anything else after a member is ignored.
bool gzip_members_complete(const char* name, uint64_t* total) {
  *total = 0;
  FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return false;
  const bool complete = gzip_stream_complete(f, total);
  std::fclose(f);
  return complete;
}

bool gzip_stream_complete(FILE* f, uint64_t* total) {
  *total = 0;
  static unsigned char piece[kPieceSize];
  static unsigned char sink[kPieceSize];
  z_stream z{};
  bool complete = false;
  if (inflateInit2(&z, 15 + 16) == Z_OK) {
    z.next_in = piece;
    z.avail_in = 0;
    bool ok = top_up(f, piece, &z);
    // An empty file holds no member and no text.
    complete = ok && z.avail_in == 0;
    while (ok && z.avail_in > 0) {
      z.next_out = sink;
      z.avail_out = kPieceSize;
      int rc = inflate(&z, Z_NO_FLUSH);
      *total += kPieceSize - z.avail_out;
      if (rc == Z_STREAM_END) {
        ok = top_up(f, piece, &z);
        complete = ok && !(z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b);
        if (complete) break;
        if (ok) ok = inflateReset(&z) == Z_OK;
        continue;
      }
      if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_in == 0)) break;
      if (z.avail_in == 0) {
        ok = top_up(f, piece, &z);
        // The input ran out inside a member.
        if (z.avail_in == 0) break;
      }
    }
    inflateEnd(&z);
  }
  return complete;
}

}  // namespace quorvendalis
