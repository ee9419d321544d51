#include <cstdio>
#include <cstdlib>

#include "compressor.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

// Each stream routine moves the bytes through its own buffer of this size.
constexpr unsigned kTransferBufferSize = 327680;

void compressor_failure(const char* text) {
  std::fprintf(stderr, "%s: %s\n", prog, text);
  std::exit(1);
}

void gz_compress(FILE* in, gzFile out) {
  static_assert(kTransferBufferSize <= 0x7fffffffu);
  char buf[kTransferBufferSize];
  for (;;) {
    size_t len = std::fread(buf, 1, sizeof buf, in);
    if (std::ferror(in)) {
      std::perror("fread");
      std::exit(1);
    }
    if (len == 0) break;
    int err = 0;
    if (gzwrite(out, buf, static_cast<unsigned>(len)) != static_cast<int>(len))
      compressor_failure(gzerror(out, &err));
  }
  // Nothing was written to in, so closing it cannot lose anything.
  std::fclose(in);
  if (gzclose(out) != Z_OK) compressor_failure("failed gzclose");
}

uint64_t gz_uncompress(gzFile in, FILE* out) {
  uint64_t written = 0;
  char buf[kTransferBufferSize];
  for (;;) {
    int len = gzread(in, buf, sizeof buf);
    int err = 0;
    if (len < 0) compressor_failure(gzerror(in, &err));
    if (len == 0) break;
    size_t want = static_cast<size_t>(len);
    if (std::fwrite(buf, 1, want, out) != want) compressor_failure("failed fwrite");
    written += want;
  }
  if (std::fclose(out) != 0) compressor_failure("failed fclose");
  // A stream cut short only shows here: gzread hands over what there was.
  if (gzclose(in) != Z_OK) compressor_failure("failed gzclose");
  return written;
}

}  // namespace quorvendalis
