// Placeholder until the decoder lands.
#include "decode.h"
namespace quorvendalis {
void file_uncompress_VORP(const char*, char*, int32_t* decodedLength) { *decodedLength = 0; }
}  // namespace quorvendalis
