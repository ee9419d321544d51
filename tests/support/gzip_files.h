// SPDX-License-Identifier: Zlib
// gzip data made and read with zlib, for the tests, fuzzers and benchmarks
// to compare with.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace quorvendalis_test {

// Optional parts of a gzip member's header.
struct GzipHeader {
  std::string name;
  std::string extra;
  std::string comment;
  bool headerCrc = false;
};

// One gzip member of data made with zlib. Without header parts it is the
// file zlib's gzip file interface writes: default header, 15-bit window,
// memory level 8.
std::string gzip_bytes(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY,
                       const GzipHeader& parts = GzipHeader());

// Decompresses gzip data with zlib (all members); ok is false on any error.
std::string gunzip_bytes(const std::string& data, bool* ok);

// What a decode delivered: its end, its message and the decoded bytes.
struct Decoded {
  bool ok = false;
  bool readError = false;  // a gzread failed, and message is zlib's text for it
  std::string message;     // after the program's name
  std::string text;
};

// Room for any text a reference decode may deliver.
constexpr int32_t kNoLimit = INT32_MAX;

// The decoding of the file at path as zlib's gzip file interface gives it,
// which every decoding route of the program must agree with: gzread in
// reads of 327,680 bytes, bounded by the capacity, one more byte read to
// tell a text that does not fit, and gzclose. The messages are the program's.
Decoded gzread_reference(const std::string& path, int32_t capacity);

// A gzip file cut short just where a gzread loop reading 327,680 bytes at a
// time has filled a read, so that zlib's own loop reports no fault for it.
std::string gzip_cut_at_a_read_end();

// The text zlib gives for a failed read of dir/name, with the name as the
// program was given it: zlib starts its text with the name the stream was
// opened by. "no read error" when zlib reads the file without a fault.
std::string zlib_read_error(const std::string& dir, const std::string& name);

}  // namespace quorvendalis_test
