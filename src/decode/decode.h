// Decoding one listed file, gzip or plain, into the decode buffer.
#pragma once

#include <cstdint>

namespace quorvendalis {

// Decodes the file into buffer (kDecodeBufferSize bytes) and sets
// *decodedLength; returns only on success, ends the process otherwise.
void file_uncompress_VORP(const char* name, char* buffer, int32_t* decodedLength);

// As file_uncompress_VORP, into a buffer of capacity bytes.
void decode_into(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength);

// The zlib gzread loop that every other decoding path must agree with; ends
// the process on failure, with *decodedLength counting what was delivered.
void decode_with_zlib(const char* name, char* buffer, int32_t capacity, int32_t* decodedLength);

}  // namespace quorvendalis
