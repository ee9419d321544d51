// SPDX-License-Identifier: Zlib
// Decoding one listed file, gzip or plain, into the decode buffer.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

namespace quorvendalis {

// Room for a file name of the list and the text of a failure after it.
constexpr int32_t kDecodeMessageSize = 2304;

// A listed file, opened once; every stage of its decoding reads through f.
struct ListedFile {
  const char* name;
  FILE* f;
  bool regular;      // only a regular file can be read a second time
  int64_t diskSize;  // a regular file's size, -1 for anything else
};

// What decoding one file came to. On failure, message is the line the
// program prints after its name and ": ".
struct DecodeResult {
  bool ok;
  int32_t decodedLength;
  uint64_t bytesRead;  // taken from the file by the pass that delivered the text
  char message[kDecodeMessageSize];
};

// Where a decoder tells how far the text it is writing has come, for a
// reader that follows it through the buffer.
struct TextProgress {
  void* context;
  // buffer[0..length) holds text that this decoding writes no more.
  void (*grown)(void* context, int32_t length);
  // Decoding starts again from the file's first byte: what grown told is void
  // once this returns, and the buffer is written again from its start.
  void (*restart)(void* context);
};

// What a decode works in besides its buffer: the fast path's input pieces,
// its inflater and its check. One decode uses a room at a time; a search
// that decodes file after file keeps one, and two searches at once each
// their own.
struct DecodeRoom;

// A room of its own, or null without memory.
DecodeRoom* new_decode_room();
void free_decode_room(DecodeRoom* room);

// Opens name for reading and measures it; false when it does not open.
bool open_listed_file(const char* name, ListedFile* file);

// The text a gzip file of diskSize bytes open on fd will come to, as far as
// its last member's trailer tells (modulo 2^32): exact for a file of one
// member, too short for more, 0 when unreadable.
int64_t expected_text(int fd, int64_t diskSize);

// Decodes the file from its start into buffer[0..capacity). Nothing is
// written after the decoded text, except on a regular file that the fast path
// declined, which may leave bytes up to capacity.
// progress, when not null, is told as the text grows. Without a room the
// decode makes one for itself.
DecodeResult decode_file(const ListedFile& file, char* buffer, int32_t capacity,
                         const TextProgress* progress = nullptr, DecodeRoom* room = nullptr);

// Decodes the file with zlib alone, from f's current position, in one pass.
DecodeResult decode_with_zlib(const ListedFile& file, char* buffer, int32_t capacity,
                              const TextProgress* progress = nullptr);

// Decodes the file into the decode buffer and sets *decodedLength and
// *bytesRead; on failure prints the message and ends the process.
void file_uncompress_VORP(const ListedFile& file, char* buffer, int32_t* decodedLength,
                          uint64_t* bytesRead);

}  // namespace quorvendalis
