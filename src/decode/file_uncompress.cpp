#include "decode.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

void decode_into(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength) {
  // zlib decodes every file the fast path turns down, from its first byte,
  // so that bytes, messages and exit status are always zlib's.
  if (decode_with_isal(name, buffer, capacity, decodedLength)) return;
  decode_with_zlib(name, buffer, capacity, decodedLength);
}

void file_uncompress_VORP(const char* name, char* buffer, int32_t* decodedLength) {
  decode_into(name, buffer, kDecodeBufferSize, decodedLength);
}

}  // namespace quorvendalis
