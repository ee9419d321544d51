// SPDX-License-Identifier: Zlib
#include <cstdio>

#include "compressor.h"

namespace quorvendalis {

namespace {

CompressorResult run_jobs(CompressorOptions options, int count, char** names) {
  if (count > 0) {
    // The first failure ends the command: the names after it are not touched.
    for (int i = 0; i < count; ++i) {
      CompressorResult result =
          options.decompress ? file_uncompress(names[i]) : file_compress(names[i], options.mode);
      if (!result.ok) return result;
    }
    return {};
  }
  if (options.decompress) {
    // Standard input is read in one pass, pipe or file alike; zlib's texts
    // name it as they name a stream opened on a descriptor.
    static GzipReader in;
    gzip_reader_start(&in, stdin, "<fd:0>");
    return gz_uncompress(&in, stdout);
  }
  const int fd = fileno(stdout);
  gzFile out = gzdopen(fd, options.mode);
  if (out == nullptr) return compressor_failure("can't gzdopen stdout");
  return gz_compress(stdin, {out, fd, nullptr});
}

}  // namespace

int run_compressor(CompressorOptions options, int count, char** names) {
  // No strategy was chosen: zlib gets "wb" and the level digit alone.
  if (options.mode[3] == ' ') options.mode[3] = '\0';
  const CompressorResult result = run_jobs(options, count, names);
  if (result.ok) return 0;
  std::fprintf(stderr, "%s\n", result.message.c_str());
  return 1;
}

}  // namespace quorvendalis
