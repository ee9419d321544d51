// SPDX-License-Identifier: Zlib
// Types and constants shared by the subsystems: the buffer and field sizes,
// the pattern set fields, the invocation name and the clocks behind every
// timing figure.
#pragma once

#include <cstdint>
#include <ctime>

namespace quorvendalis {

// The decode buffer: 96 MiB and one byte, allocated once per search run.
constexpr int32_t kDecodeBufferSize = 96 * 1048576 + 1;

// A pattern field holds up to 256 typed characters and a NUL.
constexpr int32_t kPatternFieldSize = 257;
constexpr int32_t kPatternMaxLen = kPatternFieldSize - 1;

// Lines longer than this are counted but never searched.
constexpr int32_t kMaxLineLen = 960;

// The invocation name, prefix of the decoder's and compressor's messages.
inline const char* prog = "Quorvendalis";

// One typed answer: its text (NUL-terminated) and its length, 0 if unused.
struct PatternField {
  char text[kPatternFieldSize];
  int32_t len;
};

// A main pattern (the mask) and up to three nested exact patterns.
struct PatternSet {
  PatternField mask;
  PatternField nested[3];
};

// The processor clock behind every reading. A test puts a clock of its own
// here to pin the figures that the readings add up to.
inline std::clock_t (*processor_clock)() = [] { return std::clock(); };

// The clock reading of every timing figure: processor time in milliseconds,
// the remainder dropped. Durations subtract two readings divided on their own.
inline int32_t clock_reading() { return static_cast<int32_t>(processor_clock() / 1000); }

// The processor time of the calling thread alone, in the C library's
// processor clock units.
inline std::clock_t this_thread_clock() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::clock_t>(now.tv_sec * CLOCKS_PER_SEC +
                                   now.tv_nsec / (1000000000 / CLOCKS_PER_SEC));
}

// The clock of a thread that works beside the others and times its own work
// with it. A test puts a clock of its own here too.
inline std::clock_t (*thread_processor_clock)() = this_thread_clock;

// A clock reading of the calling thread's processor time.
inline int32_t thread_clock_reading() {
  return static_cast<int32_t>(thread_processor_clock() / 1000);
}

}  // namespace quorvendalis
