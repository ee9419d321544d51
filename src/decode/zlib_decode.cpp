#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "decode.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

// Each gzread asks for at most this many bytes.
constexpr int32_t kDecodeReadSize = 327680;

[[noreturn]] static void decode_failure(const char* text) {
  std::fprintf(stderr, "%s: %s\n", prog, text);
  std::exit(1);
}

[[noreturn]] static void read_failure(gzFile in) {
  int err = 0;
  decode_failure(gzerror(in, &err));
}

void decode_with_zlib(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength) {
  gzFile in = gzopen(name, "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "%s: can't gzopen %s\n", prog, name);
    std::exit(1);
  }
  *decodedLength = 0;
  char* pos = buffer;
  for (;;) {
    int32_t room = capacity - *decodedLength;
    if (room == 0) {
      // The buffer is full: one more byte means the text does not fit.
      char extra;
      int got = gzread(in, &extra, 1);
      if (got < 0) read_failure(in);
      if (got > 0) {
        std::fprintf(stderr, "%s: %s: decoded text is larger than the decode buffer\n", prog, name);
        std::exit(1);
      }
      break;
    }
    int32_t want = room < kDecodeReadSize ? room : kDecodeReadSize;
    int got = gzread(in, pos, static_cast<unsigned>(want));
    if (got < 0) read_failure(in);
    if (got == 0) break;
    *decodedLength += got;
    pos += got;
  }
  // A stream cut short only shows here: gzread hands over what there was.
  const bool gzip = gzdirect(in) == 0;
  if (gzclose(in) != Z_OK) decode_failure("failed gzclose");
  uint64_t total = 0;
  if (gzip &&
      (!gzip_members_complete(name, &total) || total != static_cast<uint64_t>(*decodedLength)))
    decode_failure("failed gzclose");
}

}  // namespace quorvendalis
