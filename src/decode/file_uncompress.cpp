#include "decode.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

void decode_into(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength) {
  decode_with_zlib(name, buffer, capacity, decodedLength);
}

void file_uncompress_VORP(const char* name, char* buffer, int32_t* decodedLength) {
  decode_into(name, buffer, kDecodeBufferSize, decodedLength);
}

}  // namespace quorvendalis
