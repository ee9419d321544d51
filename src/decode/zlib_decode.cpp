// SPDX-License-Identifier: Zlib
#include <cstdio>

#include "decode.h"
#include "gzip_reader.h"

namespace quorvendalis {

namespace {

// Each read asks for at most this many bytes.
constexpr int32_t kDecodeReadSize = 327680;

DecodeResult failure(DecodeResult result, const char* text) {
  result.ok = false;
  std::snprintf(result.message, sizeof result.message, "%s", text);
  return result;
}

}  // namespace

DecodeResult decode_with_zlib(const ListedFile& file, char* buffer, int32_t capacity,
                              const TextProgress* progress) {
  // Some 64 KiB of input and zlib's state, the decode's own: two decodes on
  // two threads never share a reader.
  GzipReader reader;
  GzipReader* r = &reader;
  gzip_reader_start(r, file.f, file.name);
  DecodeResult result{};
  char* pos = buffer;
  for (;;) {
    int32_t room = capacity - result.decodedLength;
    if (room == 0) {
      // The buffer is full: one more byte means the text does not fit.
      char extra;
      int32_t got = gzip_reader_read(r, &extra, 1);
      if (got < 0) break;
      if (got > 0) {
        gzip_reader_finish(r);
        result.bytesRead = r->bytesRead;
        std::snprintf(result.message, sizeof result.message,
                      "%s: decoded text is larger than the decode buffer", file.name);
        return result;
      }
      break;
    }
    int32_t want = room < kDecodeReadSize ? room : kDecodeReadSize;
    int32_t got = gzip_reader_read(r, pos, want);
    if (got <= 0) break;
    result.decodedLength += got;
    pos += got;
    if (progress != nullptr) progress->grown(progress->context, result.decodedLength);
  }
  const bool failed = r->message[0] != '\0';
  const bool complete = gzip_reader_finish(r);
  result.bytesRead = r->bytesRead;
  if (failed) return failure(result, r->message);
  // A stream cut short: what there was stays delivered, as gzread would.
  if (!complete) return failure(result, "failed gzclose");
  result.ok = true;
  return result;
}

}  // namespace quorvendalis
