// Decoding one listed file, gzip or plain, into the decode buffer.
#pragma once

#include <cstdint>

namespace quorvendalis {

// Decodes the file into buffer (kDecodeBufferSize bytes) and sets
// *decodedLength; returns only on success, ends the process otherwise.
void file_uncompress_VORP(const char* name, char* buffer,
                          int32_t* decodedLength);

}  // namespace quorvendalis
