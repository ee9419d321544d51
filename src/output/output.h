// SPDX-License-Identifier: Zlib
// Number text with digit grouping, and the hit files: their fixed pieces,
// their hit lines and how they are written.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quorvendalis {

// Caller-owned number buffer: 26 text characters and the NUL at position 26.
constexpr int kNumberBufferSize = 27;

// Grouped form ("1,234"), right-aligned ending at position 25; returns its
// first character, or nullptr for a radix outside 10 to 36 (nothing written).
char* _ui64toaVORPcomma(uint64_t value, char* buffer, uint32_t radix);

// Zero-padded form, twenty digits with commas; returns the buffer's start, or
// nullptr for a radix outside 10 to 36 (nothing written).
char* _ui64toaVORPzerocomma(uint64_t value, char* buffer, uint32_t radix);

// Offsets into the zero-padded form: the low nine and the low six digits.
constexpr int kNineDigitsOffset = 15;
constexpr int kSixDigitsOffset = 19;

// The signals that interrupt a run: an interrupt writes out the hit files'
// whole records, and the hit files hold them back while records are handed
// over.
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// kInterruptSignals as a signal set.
sigset_t interrupt_signal_set();

// Hit file N (1 to 4) is named kHitFileNames[N - 1].
extern const char* const kHitFileNames[4];

// Room for the whole records waiting for one write: a hit line is at most
// 961 bytes.
constexpr size_t kHitFileBufferSize = 65536;

// A hit file being written: its stream and the records (header, hit lines,
// footer) not yet handed to it. Records wait whole in a buffer of our own,
// so that an interrupt can write out exactly the whole ones.
struct HitFile {
  FILE* stream = nullptr;
  int fd = -1;  // the stream's descriptor, or -1 where it has none
  std::atomic<size_t> used{0};
  char buffer[kHitFileBufferSize];
};

// Starts f on stream, an open output stream that f then writes.
void start_hit_file(HitFile* f, FILE* stream);

// How opening a hit file went.
enum HitFileOpen { kHitFileOpened, kHitFileFailed, kHitFileInUse };

// Opens name without emptying it; a regular file is locked against other runs,
// anything else (a FIFO, /dev/null) is used unlocked.
HitFileOpen open_hit_file(const char* name, HitFile* f);

// The 407-byte header, piece by piece.
void write_hit_file_header(HitFile* f);

// Leaves a hit file just opened holding its header alone: a regular file is
// cut behind it. False if it cannot be cut.
bool head_hit_file(HitFile* f);

// A hit as the line scanner finds it: the line where it lies in the text,
// whether a line feed follows it there, its number among the text's lines
// (from 1) and its offset in the text.
struct ScanHit {
  const char* line;
  int32_t len;
  bool hasLineFeed;
  int64_t lineNumber;
  int64_t offset;
};

// Where the line scanner hands its hits, one call each, in text order.
struct HitSink {
  void* context;
  void (*take)(void* context, const ScanHit& hit);
};

// One hit: its number (the low nine digits) and the line on the console, the
// line alone in the hit file. Every hit line ends in a line feed; a final
// piece of text without one gets one put after it.
void write_hit_line(HitFile* f, uint64_t number, const char* line, int32_t len, bool hasLineFeed);

// Hit lines numbered on from number, to the console and to file: the serial
// run's shape of one set's hits.
struct NumberedHits {
  HitFile* file;
  uint64_t number;
};
HitSink numbered_hits(NumberedHits* hits);

// The 27-byte footer, piece by piece.
void write_hit_file_footer(HitFile* f);

// Hands the waiting records to the stream and flushes it, with SIGINT,
// SIGTERM and SIGHUP held back meanwhile; false once any write has failed.
bool flush_hit_file(HitFile* f);

// For a handler of SIGINT, SIGTERM or SIGHUP: writes the waiting records to
// the descriptor, with async-signal-safe calls only.
void write_out_hit_file(HitFile* f);

}  // namespace quorvendalis
