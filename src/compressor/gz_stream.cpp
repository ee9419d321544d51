// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "compressor.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

// Each stream routine moves the bytes through its own buffer of this size.
constexpr unsigned kTransferBufferSize = 327680;

CompressorResult compressor_failure(const std::string& text) {
  return {false, std::string(prog) + ": " + text};
}

CompressorResult system_failure(const char* name) {
  const std::string reason = std::strerror(errno);
  if (name == nullptr || name[0] == '\0') return {false, reason};
  return {false, std::string(name) + ": " + reason};
}

namespace {

// zlib begins its texts with the name the stream was opened by, "<fd:N>" for
// a descriptor; the user knows the stream by the output name.
std::string sink_text(const GzipSink& out) {
  int err = 0;
  std::string text = gzerror(out.gz, &err);
  const std::string byFd = "<fd:" + std::to_string(out.fd) + ">";
  if (out.name != nullptr && text.compare(0, byFd.size(), byFd) == 0)
    text.replace(0, byFd.size(), out.name);
  return text;
}

// With the descriptor closed first, the last writes zlib makes on the way
// out go nowhere: the stream stays unfinished, and zlib's state is released.
void abandon(GzipSink out) {
  close(out.fd);
  gzclose(out.gz);
}

}  // namespace

CompressorResult gz_compress(FILE* in, GzipSink out) {
  static_assert(kTransferBufferSize <= 0x7fffffffu);
  char buf[kTransferBufferSize];
  CompressorResult result;
  for (;;) {
    size_t len = std::fread(buf, 1, sizeof buf, in);
    if (std::ferror(in)) {
      result = system_failure("fread");
      break;
    }
    if (len == 0) break;
    if (gzwrite(out.gz, buf, static_cast<unsigned>(len)) != static_cast<int>(len)) {
      result = compressor_failure(sink_text(out));
      break;
    }
  }
  // Nothing was written to in, so closing it cannot lose anything.
  std::fclose(in);
  if (!result.ok) {
    abandon(out);
    return result;
  }
  if (gzclose(out.gz) != Z_OK) return compressor_failure("failed gzclose");
  return result;
}

CompressorResult gz_uncompress(GzipReader* in, FILE* out) {
  static_assert(kTransferBufferSize <= 0x7fffffffu);
  char buf[kTransferBufferSize];
  CompressorResult result;
  for (;;) {
    int32_t len = gzip_reader_read(in, buf, static_cast<int32_t>(sizeof buf));
    if (len < 0) {
      result = compressor_failure(in->message);
      break;
    }
    if (len == 0) break;
    size_t want = static_cast<size_t>(len);
    if (std::fwrite(buf, 1, want, out) != want) {
      result = compressor_failure("failed fwrite");
      break;
    }
  }
  if (std::fclose(out) != 0 && result.ok) result = compressor_failure("failed fclose");
  // A stream cut short only shows here: what there was has been written.
  const bool complete = gzip_reader_finish(in);
  // Nothing was written to the input, so closing it cannot lose anything.
  std::fclose(in->f);
  if (result.ok && !complete) result = compressor_failure("failed gzclose");
  return result;
}

}  // namespace quorvendalis
