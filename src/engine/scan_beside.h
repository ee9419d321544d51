// SPDX-License-Identifier: Zlib
// The scan of a file's text beside its decoding: a helper thread follows the
// decoder through the buffer with the pattern sets and the benchmark counts,
// and keeps its hits as places in the buffer until the text is accepted.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "decode.h"
#include "engine.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

// A file this long on disk or longer is scanned beside its decoding; a
// shorter one is over before a thread would pay for itself.
constexpr int64_t kScanBesideFileSize = 256 * 1024;

// A hit waiting in the buffer: where its line starts, its number, its length
// and whether a line feed follows it.
struct HitPlace {
  int32_t offset;
  int32_t lineNumber;
  int16_t len;
  bool hasLineFeed;
};

// Room for the places of 4 MiB: when they are all taken, the scan stops
// until the decode is accepted and then goes on in turn.
constexpr int32_t kHitPlaces = 4 * 1048576 / static_cast<int32_t>(sizeof(HitPlace));

// One file's scan beside its decoding. The decoding thread tells how far the
// text has come through known and ended under lock; everything after the
// lock belongs to the scanning thread until it is joined, its scan state
// too: what it counts joins the run's once the text is accepted.
struct BesideScan {
  const char* buffer = nullptr;
  const PatternSet* sets = nullptr;
  HitPlace* places = nullptr;  // kHitPlaces of them, kept for the whole list
  bool running = false;        // the scanning thread is started and not yet joined
  pthread_t thread{};
  ScanState state;

  std::mutex lock;
  std::condition_variable changed;
  int32_t known = 0;   // the text decoded so far that stays
  bool ended = false;  // known is the whole text
  bool stop = false;   // the text is given up: the scan must end

  int set = 0;  // the set being scanned, 0 to 3; 4 once every set is done
  LineScan scan{};
  int32_t benchmarked = 0;  // the set's benchmark counts cover the text up to here
  int32_t stored = 0;
  int32_t firstPlace[4] = {0, 0, 0, 0};
  int32_t endPlace[4] = {0, 0, 0, 0};
  int32_t clocks[4] = {0, 0, 0, 0};  // the scanning thread's clocks on each set
  int32_t clocksTotal = 0;           // the scanning thread's processor time when it ended
  bool full = false;                 // the places ran out during set `set`
};

// Whether the file should be scanned beside its decoding.
bool scan_beside_pays(const ListedFile& file, const PatternSet sets[4], ScanPlace place);

// Starts the scan of buffer for the sets with the selector searchAlgorithm,
// to be told of the text by the progress that *progress becomes; false if it
// cannot start, leaving the scan to be done in turn.
bool start_beside_scan(BesideScan* b, const char* buffer, const PatternSet sets[4],
                       int32_t searchAlgorithm, TextProgress* progress);

// Gives the text up: ends the scan, and what it counted is not counted.
void abandon_beside_scan(BesideScan* b);

// Tells the scan that the text is decodedLength bytes long and accepted, and
// waits for the scan to end or stop for want of places. Returns the
// processor time the scanning thread took, in clocks.
int32_t finish_beside_scan(BesideScan* b, int32_t decodedLength);

// Hands the hits of each set in use to sink, and does in turn what the scan
// left undone, as a scan in turn would have reported it; then adds what the
// scan counted to *counters.
void report_beside_scan(BesideScan* b, int32_t decodedLength, ScanCounters* counters,
                        const SearchSink& sink);

// Scans set n (0 to 3) of buffer[0..decodedLength) in turn with state and
// reports it.
void search_set_in_turn(ScanState* state, const char* buffer, int32_t decodedLength,
                        const PatternSet& set, int n, const SearchSink& sink);

}  // namespace quorvendalis
