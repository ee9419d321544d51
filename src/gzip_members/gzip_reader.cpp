// SPDX-License-Identifier: Zlib
#include "gzip_reader.h"

#include <cerrno>
#include <cstring>

namespace quorvendalis {

namespace {

int32_t fail(GzipReader* r, const char* text) {
  std::snprintf(r->message, sizeof r->message, "%s: %s", r->path, text);
  r->mode = kReaderEnd;
  r->complete = false;
  return -1;
}

// Reads up to n bytes, fewer only at the end of the file or on a read error.
// A read cut short by a signal goes on where it stopped.
size_t read_fully(GzipReader* r, unsigned char* p, size_t n) {
  size_t got = 0;
  for (;;) {
    got += std::fread(p + got, 1, n - got, r->f);
    if (got == n || !std::ferror(r->f) || errno != EINTR) break;
    std::clearerr(r->f);
  }
  r->bytesRead += got;
  return got;
}

// Moves the untaken input to the piece's start and fills the rest of it;
// false after a read error.
bool top_up(GzipReader* r) {
  z_stream* z = &r->z;
  if (z->avail_in > 0 && z->next_in != r->piece) std::memmove(r->piece, z->next_in, z->avail_in);
  z->next_in = r->piece;
  size_t room = kGzipReaderPieceSize - z->avail_in;
  size_t got = read_fully(r, r->piece + z->avail_in, room);
  z->avail_in += static_cast<uInt>(got);
  return !std::ferror(r->f);
}

int32_t read_failure(GzipReader* r) { return fail(r, std::strerror(errno)); }

// After the start or a member's end: a member follows only where the next two
// bytes are the signature. Before anything was delivered, other bytes are a
// plain file; after a member they are ignored.
int32_t look(GzipReader* r) {
  z_stream* z = &r->z;
  if (z->avail_in < 2 && !top_up(r)) return read_failure(r);
  if (z->avail_in >= 2 && z->next_in[0] == 0x1f && z->next_in[1] == 0x8b) {
    int rc = r->inflating ? inflateReset(z) : inflateInit2(z, 15 + 16);
    if (rc != Z_OK) return fail(r, "out of memory");
    r->inflating = true;
    r->mode = kReaderInflate;
  } else if (r->firstLook) {
    r->mode = kReaderCopy;
  } else {
    r->mode = kReaderEnd;
    r->complete = true;
  }
  r->firstLook = false;
  return 0;
}

int32_t copy(GzipReader* r, char* out, int32_t n) {
  z_stream* z = &r->z;
  if (z->avail_in > 0) {
    uInt take = z->avail_in < static_cast<uInt>(n) ? z->avail_in : static_cast<uInt>(n);
    std::memcpy(out, z->next_in, take);
    z->next_in += take;
    z->avail_in -= take;
    return static_cast<int32_t>(take);
  }
  size_t got = read_fully(r, reinterpret_cast<unsigned char*>(out), static_cast<size_t>(n));
  if (std::ferror(r->f)) return read_failure(r);
  if (got < static_cast<size_t>(n)) {
    r->mode = kReaderEnd;
    r->complete = true;
  }
  return static_cast<int32_t>(got);
}

int32_t inflate_some(GzipReader* r, char* out, int32_t n) {
  z_stream* z = &r->z;
  if (z->avail_in == 0) {
    if (!top_up(r)) return read_failure(r);
    // The data ends inside a member.
    if (z->avail_in == 0) {
      r->mode = kReaderEnd;
      r->complete = false;
      return 0;
    }
  }
  z->next_out = reinterpret_cast<Bytef*>(out);
  z->avail_out = static_cast<uInt>(n);
  int rc = inflate(z, Z_NO_FLUSH);
  int32_t made = n - static_cast<int32_t>(z->avail_out);
  switch (rc) {
    case Z_OK:
    case Z_BUF_ERROR:
      return made;
    case Z_STREAM_END:
      r->mode = kReaderLook;
      return made;
    case Z_DATA_ERROR:
      return fail(r, z->msg != nullptr ? z->msg : "compressed data error");
    case Z_MEM_ERROR:
      return fail(r, "out of memory");
    default:
      return fail(r, "internal error: inflate stream corrupt");
  }
}

}  // namespace

void gzip_reader_start(GzipReader* r, FILE* f, const char* path) {
  r->f = f;
  r->path = path;
  r->z = z_stream{};
  r->z.next_in = r->piece;
  r->z.avail_in = 0;
  r->inflating = false;
  r->mode = kReaderLook;
  r->firstLook = true;
  r->complete = false;
  r->bytesRead = 0;
  r->message[0] = '\0';
}

int32_t gzip_reader_read(GzipReader* r, char* out, int32_t n) {
  int32_t got = 0;
  while (got < n && r->mode != kReaderEnd) {
    int32_t step = 0;
    switch (r->mode) {
      case kReaderLook:
        step = look(r);
        break;
      case kReaderCopy:
        step = copy(r, out + got, n - got);
        break;
      default:
        step = inflate_some(r, out + got, n - got);
        break;
    }
    if (step < 0) return -1;
    got += step;
  }
  return got;
}

bool gzip_reader_finish(GzipReader* r) {
  if (r->inflating) inflateEnd(&r->z);
  r->inflating = false;
  return r->mode == kReaderEnd && r->complete;
}

}  // namespace quorvendalis
