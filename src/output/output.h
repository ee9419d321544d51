// SPDX-License-Identifier: Zlib
// Number text with digit grouping, and the hit files: their fixed pieces,
// their hit lines and how they are written.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "search.h"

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

// Where a hit file's records are written on a thread of their own: a ring of
// slots that the run fills and hands over in turn, and the thread that writes
// them out in order. An interrupt stops the thread between two writes and
// writes out the rest itself, so the file still ends with a whole record.
constexpr uint32_t kWriteBehindSlots = 4;
constexpr size_t kWriteBehindSlotSize = 1 << 20;
struct WriteBehind {
  int fd = -1;
  pthread_t thread{};
  char* block = nullptr;  // the slots, one after the other
  size_t sizes[kWriteBehindSlots] = {};
  std::atomic<uint32_t> handed{0};   // slots handed over, counted from the start
  std::atomic<uint32_t> written{0};  // of them, those written out (or given up)
  std::atomic<size_t> done{0};       // bytes of the next slot that are written
  std::atomic<int> state{0};         // whether a write is under way, or stopped
  std::atomic<bool> failed{false};
  std::atomic<bool> quit{false};
};

// A hit file being written: its stream and the records (header, hit lines,
// footer) not yet handed to it. Records wait whole in a buffer of our own,
// so that an interrupt can write out exactly the whole ones; with a writer
// thread, the buffer is the slot being filled.
struct HitFile {
  FILE* stream = nullptr;
  int fd = -1;  // the stream's descriptor, or -1 where it has none
  std::atomic<size_t> used{0};
  char* buffer = own;
  size_t capacity = kHitFileBufferSize;
  WriteBehind* behind = nullptr;
  bool lost = false;  // a write of the writer thread's failed
  char own[kHitFileBufferSize];
};

// Starts f on stream, an open output stream that f then writes.
void start_hit_file(HitFile* f, FILE* stream);

// How opening a hit file went.
enum HitFileOpen { kHitFileOpened, kHitFileFailed, kHitFileInUse };

// Opens name without emptying it; a regular file is locked against other runs,
// anything else (a FIFO, /dev/null) is used unlocked.
HitFileOpen open_hit_file(const char* name, HitFile* f);

// Appends one whole record, with a line feed after it if lineFeed, handing
// the records before it on when there is no room.
void append_hit_record(HitFile* f, const char* bytes, size_t size, bool lineFeed);

// The 407-byte header, piece by piece.
void write_hit_file_header(HitFile* f);

// Leaves a hit file just opened holding its header alone: a regular file is
// cut behind it. False if it cannot be cut.
bool head_hit_file(HitFile* f);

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

// Starts w's thread on fd, with its slots; false where no thread or memory
// is to be had.
bool start_write_behind(WriteBehind* w, int fd);

// The slot that is being filled.
char* filling_slot(const WriteBehind* w);

// Waits until the slot being filled can be handed over with another to fill
// after it.
void wait_for_free_slot(WriteBehind* w);

// Hands the slot being filled over with size bytes in it; returns the next
// one to fill. An interrupt must not come between this and the caller's
// taking of the new slot.
char* hand_over_slot(WriteBehind* w, size_t size);

// Waits until everything handed over is written; false once a write failed.
bool drain_write_behind(WriteBehind* w);

// Records this few are written by the thread that fills the slots, where
// the writer thread has nothing left to write.
constexpr size_t kWriteInPlace = 64 * 1024;

// Writes bytes[0..size) here, after everything handed over, where all of it
// is written already, and returns true; false (nothing written) while the
// thread still has slots to write. The interrupts must be held back.
bool write_behind_in_place(WriteBehind* w, const char* bytes, size_t size);

// Drains w, ends its thread and gives back its slots.
void end_write_behind(WriteBehind* w);

// For a handler of an interrupt: stops w's thread between two writes and
// writes out what it was handed and had not written, async-signal-safe;
// false where a write failed.
bool write_out_behind(WriteBehind* w);

// Has f's records written from here on by a thread of w's, which f then
// owns, after writing out those waiting; false (f as it was) where no thread
// or memory is to be had. A flush then waits until the thread has written
// everything handed to it.
bool write_hit_file_behind(HitFile* f, WriteBehind* w);

// Waits for f's thread to write what it was handed, ends the thread and has
// f write its records itself again. Records still waiting are left unwritten,
// as those of a run that ends without flushing.
void end_hit_file_behind(HitFile* f);

// The number before a hit line on the console, kept as its text: hits come
// numbered one after another, so the next text is the last one counted on.
struct HitNumberText {
  uint64_t number = 0;
  char text[kNumberBufferSize - kNineDigitsOffset];  // nine digits, commas, a blank
};

// The text shown before hit number's line: that of write_hit_line.
const char* hit_number_text(HitNumberText* t, uint64_t number);

// A console whose hit lines are written on a thread of their own, beside the
// hit files: they wait in its slots, the rest of the console goes through
// its stream once they are written. A terminal keeps the console as it is.
struct ConsoleBehind {
  FILE* out = stdout;
  bool on = false;
  bool outPending = false;  // out may hold text that is to come first
  HitNumberText number;
  WriteBehind behind;
  HitFile records;
};

// Starts c on the console out, unless that is a terminal or no thread is to
// be had.
void start_console_behind(ConsoleBehind* c, FILE* out);

// Before anything else goes to the console (or to standard error): the hit
// lines handed to c are written first. Where they could not be, the hit
// lines go through the console's stream from here on, which then meets the
// failure itself.
void settle_console_behind(ConsoleBehind* c);

// One hit: its number (the low nine digits) and the line on the console out,
// through behind where it is not null and on; the line alone in the hit
// file. Every hit line ends in a line feed; a final piece of text without
// one gets one put after it.
void write_hit_line(FILE* out, ConsoleBehind* behind, HitFile* f, uint64_t number, const char* line,
                    int32_t len, bool hasLineFeed);

// Settles c and ends its thread.
void end_console_behind(ConsoleBehind* c);

}  // namespace quorvendalis
