// SPDX-License-Identifier: Zlib
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "decode.h"
#include "gzip_check.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

bool open_listed_file(const char* name, ListedFile* file) {
  file->name = name;
  file->f = std::fopen(name, "rb");
  if (file->f == nullptr) return false;
  struct stat st;
  file->regular = fstat(fileno(file->f), &st) == 0 && S_ISREG(st.st_mode);
  file->diskSize = file->regular ? static_cast<int64_t>(st.st_size) : -1;
  return true;
}

DecodeResult decode_file(const ListedFile& file, char* buffer, int32_t capacity,
                         const TextProgress* progress, DecodeRoom* room) {
  // The fast path reads ahead of what it delivers, so only a file that can be
  // read again from its start may try it; zlib decodes every file it turns
  // down from the first byte, so that bytes, messages and exit status are
  // always zlib's.
  if (file.regular) {
    DecodeResult result{};
    if (decode_with_isal_as(file, buffer, capacity, &result.decodedLength, kCheckChosen, progress,
                            room)) {
      result.ok = true;
      result.bytesRead = static_cast<uint64_t>(file.diskSize);
      return result;
    }
    if (progress != nullptr) progress->restart(progress->context);
    // A read error the fast path met is met again, and told, by zlib.
    std::clearerr(file.f);
    if (std::fseek(file.f, 0, SEEK_SET) != 0) {
      std::snprintf(result.message, sizeof result.message, "%s: can't read it again", file.name);
      return result;
    }
  }
  return decode_with_zlib(file, buffer, capacity, progress);
}

void file_uncompress_VORP(const ListedFile& file, char* buffer, int32_t* decodedLength,
                          uint64_t* bytesRead) {
  DecodeResult result = decode_file(file, buffer, kDecodeBufferSize);
  if (!result.ok) {
    // The console text before the failure goes out first, so that a log of
    // both streams shows the message after it, not inside a line of it.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", prog, result.message);
    std::exit(1);
  }
  *decodedLength = result.decodedLength;
  *bytesRead = result.bytesRead;
}

}  // namespace quorvendalis
