// SPDX-License-Identifier: Zlib
#include <cstdio>

#include "compressor.h"

namespace quorvendalis {

int run_compressor(CompressorOptions options, int count, char** names) {
  // No strategy was chosen: zlib gets "wb" and the level digit alone.
  if (options.mode[3] == ' ') options.mode[3] = '\0';
  if (count > 0) {
    for (int i = 0; i < count; ++i) {
      if (options.decompress)
        file_uncompress(names[i]);
      else
        file_compress(names[i], options.mode);
    }
    return 0;
  }
  if (options.decompress) {
    // Standard input is read in one pass, pipe or file alike; zlib's texts
    // name it as they name a stream opened on a descriptor.
    static GzipReader in;
    gzip_reader_start(&in, stdin, "<fd:0>");
    gz_uncompress(&in, stdout);
  } else {
    gzFile out = gzdopen(fileno(stdout), options.mode);
    if (out == nullptr) compressor_failure("can't gzdopen stdout");
    gz_compress(stdin, out);
  }
  return 0;
}

}  // namespace quorvendalis
