// SPDX-License-Identifier: Zlib
// The scan of a file's text beside its decoding: helper threads follow the
// decoder through the buffer, each set's lines cut into pieces at line
// feeds, with the pattern sets and the benchmark counts, and keep their hits
// as places in the buffer until the text is accepted.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

#include "decode.h"
#include "engine.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

// A file this long on disk or longer is scanned beside its decoding; a
// shorter one is over before a thread would pay for itself.
constexpr int64_t kScanBesideFileSize = 256 * 1024;

// The most threads that scan one file.
constexpr int32_t kMaxScanThreads = 16;

// A set's lines are cut into pieces of about this much text: small enough
// that the threads share a file's last pieces evenly, large enough that a
// piece's set-up is lost in its scan.
constexpr int32_t kScanPieceSize = 2 * 1048576;

// The most pieces of one set; the last one takes the rest of the text.
constexpr int32_t kMaxScanPieces = 1024;

// A hit waiting in the buffer: where its line starts, its number among its
// piece's lines, its length and whether a line feed follows it.
struct HitPlace {
  int32_t offset;
  int32_t lineNumber;
  int16_t len;
  bool hasLineFeed;
};

// Room for the places of 4 MiB on each scanning thread: when they are all
// taken, the thread stops, and what it left undone is done in turn once the
// decode is accepted.
constexpr int32_t kHitPlaces = 4 * 1048576 / static_cast<int32_t>(sizeof(HitPlace));

// One set's piece of the text: the lines that start in [from, to). A thread
// that takes it scans it to its end, or stops where the places ran out or
// the text was given up; what is left is done in turn.
struct ScanPiece {
  int set;  // 0 to 3
  int32_t from;
  int32_t to;
  int32_t worker;  // whose places hold its hits
  int32_t firstPlace;
  int32_t endPlace;
  int32_t benchmarked;  // the benchmark counts cover from..benchmarked
  std::clock_t time;    // its thread's processor time on it
  LineScan scan;
};

struct BesideScan;

// A scanning thread: its scan state, its places and its processor time.
struct ScanWorker {
  BesideScan* b = nullptr;
  pthread_t thread{};
  bool running = false;        // started and not yet joined
  HitPlace* places = nullptr;  // kHitPlaces of them, kept for the whole list
  int32_t stored = 0;
  ScanState state;
  std::clock_t timeTotal = 0;  // its processor time when it ended
};

// One file's scan beside its decoding. The decoding thread tells how far the
// text has come through known and ended under lock, and the threads take
// pieces in the text's order under it; a piece and everything a thread owns
// belong to that thread until it is joined: what the threads counted joins
// the run's once the text is accepted.
struct BesideScan {
  const char* buffer = nullptr;
  const PatternSet* sets = nullptr;
  int32_t pieceSize = kScanPieceSize;
  int setsInUse = 0;
  int setOf[4] = {0, 0, 0, 0};    // the sets in use, in order
  int32_t threads = 0;            // how many threads the scan starts
  ScanWorker* workers = nullptr;  // kMaxScanThreads of them
  ScanPiece* pieces = nullptr;    // piece k of the u-th set in use at k * setsInUse + u
  ScanState state;                // the scan in turn of what the threads left
  bool benchmark = true;          // whether the benchmark counts are made too

  std::mutex lock;
  std::condition_variable changed;
  int32_t known = 0;   // the text decoded so far that stays
  bool ended = false;  // known is the whole text
  bool stop = false;   // the text is given up: the scan must end
  int32_t taken = 0;   // the pieces taken by a thread so far
};

// How many threads should scan the file beside its decoding: 0 for a scan
// in turn, which a short file, one processor or no set in use ask for.
int32_t beside_scan_threads(const ListedFile& file, const PatternSet sets[4],
                            const EngineSettings& settings);

// Starts the scan of buffer for the sets on up to `threads` threads, with
// the selector and piece size of settings, to be told of the text by the
// progress that *progress becomes; false if no thread can start, leaving
// the scan to be done in turn.
bool start_beside_scan(BesideScan* b, const char* buffer, const PatternSet sets[4], int32_t threads,
                       const EngineSettings& settings, TextProgress* progress);

// Whether a thread of the scan is still under way: the scan is to be
// finished and reported, and not done in turn.
bool beside_scan_running(const BesideScan& b);

// Gives the text up: ends the scan, and what it counted is not counted.
void abandon_beside_scan(BesideScan* b);

// Tells the scan that the text is decodedLength bytes long and accepted, and
// waits for its threads to end. Returns the processor time they took, in
// clocks.
int32_t finish_beside_scan(BesideScan* b, int32_t decodedLength);

// Hands the hits of each set in use to sink, and does in turn what the scan
// left undone, as a scan in turn would have reported it; then adds what the
// scan counted to *counters.
void report_beside_scan(BesideScan* b, int32_t decodedLength, ScanCounters* counters,
                        const SearchSink& sink);

// Frees what the scan kept from file to file.
void free_beside_scan(BesideScan* b);

// Scans set n (0 to 3) of buffer[0..decodedLength) in turn with state and
// reports it.
void search_set_in_turn(ScanState* state, const char* buffer, int32_t decodedLength,
                        const PatternSet& set, int n, const SearchSink& sink);

}  // namespace quorvendalis
