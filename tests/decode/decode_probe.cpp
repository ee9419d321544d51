// Test-only driver: decodes one file through a chosen path into a buffer that
// ends right before an inaccessible page, and writes the decoded bytes to
// standard output both on return and when the decoder ends the process.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "quorvendalis/run_state.h"

namespace {

char* gBuffer = nullptr;
int32_t gDecodedLength = 0;

void write_decoded() {
  std::fwrite(gBuffer, 1, static_cast<size_t>(gDecodedLength), stdout);
  std::fflush(stdout);
}

char* guarded_buffer(int32_t capacity) {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_t size = static_cast<size_t>(capacity);
  size_t span = (size + page - 1) / page * page;
  void* base =
      mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(base);
  if (mprotect(start + span, page, PROT_NONE) != 0) return nullptr;
  return start + span - size;
}

}  // namespace

// decode_probe zlib|auto|vorp capacity name
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: decode_probe zlib|auto|vorp capacity name\n");
    return 2;
  }
  quorvendalis::prog = "decode_probe";
  const char* path = argv[1];
  int32_t capacity = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
  if (std::strcmp(path, "vorp") == 0) capacity = quorvendalis::kDecodeBufferSize;
  gBuffer = guarded_buffer(capacity);
  if (gBuffer == nullptr) return 2;
  std::atexit(write_decoded);
  if (std::strcmp(path, "zlib") == 0)
    quorvendalis::decode_with_zlib(argv[3], gBuffer, capacity, &gDecodedLength);
  else if (std::strcmp(path, "auto") == 0)
    quorvendalis::decode_into(argv[3], gBuffer, capacity, &gDecodedLength);
  else if (std::strcmp(path, "vorp") == 0)
    quorvendalis::file_uncompress_VORP(argv[3], gBuffer, &gDecodedLength);
  else
    return 2;
  return 0;
}
