// SPDX-License-Identifier: Zlib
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

void gz_uncompress(GzipReader* in, FILE* out) {
  static_assert(kTransferBufferSize <= 0x7fffffffu);
  char buf[kTransferBufferSize];
  for (;;) {
    int32_t len = gzip_reader_read(in, buf, static_cast<int32_t>(sizeof buf));
    if (len < 0) compressor_failure(in->message);
    if (len == 0) break;
    size_t want = static_cast<size_t>(len);
    if (std::fwrite(buf, 1, want, out) != want) compressor_failure("failed fwrite");
  }
  if (std::fclose(out) != 0) compressor_failure("failed fclose");
  // A stream cut short only shows here: what there was has been written.
  const bool complete = gzip_reader_finish(in);
  // Nothing was written to the input, so closing it cannot lose anything.
  std::fclose(in->f);
  if (!complete) compressor_failure("failed gzclose");
}

}  // namespace quorvendalis
