// SPDX-License-Identifier: Zlib
// The layout of a shard's result file, which its writer and its reader share.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "report.h"

namespace quorvendalis {

// The file opens with this text and the version, so that a file of another
// kind or version is told apart before anything else is read.
constexpr char kShardMagic[] = "Quorvendalis shard result\n";
constexpr size_t kShardMagicLen = sizeof kShardMagic - 1;

// The header: the text and version, the run's identity, the shard's number,
// the count of shards, the sets in use, the run's flags, and a check of them.
constexpr size_t kShardHeaderSize = kShardMagicLen + 4 + kRunIdSize + 4 + 4 + 1 + 1 + 4;

// The flags of the header: a run that keeps going past a bad file, and one
// that compares algorithms.
constexpr uint8_t kShardKeepsGoing = 0x01;
constexpr uint8_t kShardCompares = 0x02;

// Each record is its kind, one byte, then its fields in the byte order of the
// machine (a result goes back only to a host that runs the same version); a
// string is its length with its NUL, then its bytes and the NUL. A check, an
// end and a failure end in the CRC-32 of every byte of the file before it.
enum RecordKind : char {
  kBeginFile = 'F',
  kFileDecoded = 'D',
  kBeginSet = 'S',
  kHit = 'H',
  kEndSet = 'E',
  kCantOpen = 'O',
  kCantDecode = 'C',
  kAlgorithms = 'A',
  kCheck = 'K',
  kEnd = 'T',
  kFailed = 'X',
};

// The longest string, its NUL counted: a name or a message.
constexpr uint32_t kMaxResultString = 8192;

// A check record: its kind and its CRC-32.
constexpr size_t kCheckRecordSize = 1 + 4;

inline uint32_t crc_of(uint32_t crc, const char* p, size_t n) {
  return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n)));
}

}  // namespace quorvendalis
