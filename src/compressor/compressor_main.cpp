#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "compressor.h"
#include "decode.h"

namespace quorvendalis {

namespace {

// gzread can end a member cut short without a fault. Standard input that is a
// regular file can be read a second time to tell such a stream apart, from a
// copy of its descriptor, since gzclose closes the one zlib was given; a
// pipe cannot, and is taken as zlib delivers it.
void uncompress_standard_input() {
  const int fd = fileno(stdin);
  struct stat st;
  const off_t start =
      fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_CUR) : off_t{-1};
  const int copy = start >= 0 ? dup(fd) : -1;
  gzFile in = gzdopen(fd, "rb");
  if (in == nullptr) compressor_failure("can't gzdopen stdin");
  const bool gzip = gzdirect(in) == 0;
  const uint64_t written = gz_uncompress(in, stdout);
  if (copy < 0) return;
  FILE* again = gzip && lseek(copy, start, SEEK_SET) == start ? fdopen(copy, "rb") : nullptr;
  if (again == nullptr) {
    close(copy);
    return;
  }
  uint64_t total = 0;
  const bool complete = gzip_stream_complete(again, &total);
  std::fclose(again);
  if (!complete || total != written) compressor_failure("failed gzclose");
}

}  // namespace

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
    uncompress_standard_input();
  } else {
    gzFile out = gzdopen(fileno(stdout), options.mode);
    if (out == nullptr) compressor_failure("can't gzdopen stdout");
    gz_compress(stdin, out);
  }
  return 0;
}

}  // namespace quorvendalis
