// SPDX-License-Identifier: Zlib
// Reading a file as zlib's gzread delivers it, in one pass.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>

namespace quorvendalis {

// Input is taken from the file in pieces of this size.
constexpr int32_t kGzipReaderPieceSize = 65536;

// Room for a file name of the list and zlib's text after it.
constexpr int32_t kGzipReaderMessageSize = 2304;

// Where the reader stands in the file.
enum GzipReaderMode : int32_t { kReaderLook, kReaderInflate, kReaderCopy, kReaderEnd };

// The text of every gzip member in turn, or a file that does not begin with
// the gzip signature byte for byte, exactly as gzread gives them. Unlike
// gzread it reads every byte of a member before it calls the member whole,
// so a file cut short is never taken for a complete one, and it needs no
// second look at the file to tell.
struct GzipReader {
  FILE* f;
  const char* path;  // begins zlib's texts, as the name given to gzopen does
  z_stream z;
  bool inflating;  // z holds zlib's state
  int32_t mode;
  bool firstLook;  // nothing delivered yet: a file without the signature is copied
  bool complete;   // at the end: the data stopped outside any member
  uint64_t bytesRead;
  unsigned char piece[kGzipReaderPieceSize];
  char message[kGzipReaderMessageSize];
};

// Starts reading f at its current position.
void gzip_reader_start(GzipReader* r, FILE* f, const char* path);

// Delivers up to n bytes at out, fewer only at the end of the data; returns
// the count, or -1 after a fault, with zlib's text for it in r->message.
int32_t gzip_reader_read(GzipReader* r, char* out, int32_t n);

// Whether the data delivered so far was all there is and ended outside any
// member: what a gzclose without fault stands for. Releases zlib's state.
bool gzip_reader_finish(GzipReader* r);

}  // namespace quorvendalis
