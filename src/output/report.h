// SPDX-License-Identifier: Zlib
// The figures of a search run as values, the sinks of the search over a list
// that print them, and the formatters: the per-file lines, the rates line and
// the final report.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine.h"
#include "output.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace quorvendalis {

// The totals of a search run, kept by the per-file run and printed by the
// rates line and the final report. Only ever added to.
struct RunTotals {
  int32_t timeStart = 0;
  double clocksDecode = 0.0;
  double clocksSearch = 0.0;
  uint64_t TotalBytesEN = 0;
  uint64_t TotalBytesDE = 0;
  uint64_t hitsPattern[4] = {0, 0, 0, 0};
  bool hadHitsPattern[4] = {false, false, false, false};
  // A run that keeps going past files that do not open or decode counts
  // them, and its report says how many.
  bool keepGoing = false;
  uint64_t filesLeftOut = 0;
};

// Everything the final report prints, taken at one moment: the run totals,
// the calendar time of the report and what the run's scans counted.
struct ReportFigures {
  RunTotals totals;
  int32_t timeEnd = 0;
  ScanCounters counters;
};

// The totals and the scans' counters as they stand, and the calendar time
// now.
ReportFigures take_report_figures(const RunTotals& totals, const ScanCounters& counters);

// Adds the counters and totals of from to *to, as if the files of both had
// been searched in one run; the start and end times of *to stay.
void add_report_figures(ReportFigures* to, const ReportFigures& from);

// Adds a decoded file to the totals; the decode time is never left at 0, as
// the rates divide by it.
void add_file_figures(RunTotals* totals, const FileFigures& file);

// Adds one set's search of one file to the totals.
void add_set_figures(RunTotals* totals, const SetFigures& set);

// The figures of each file a run has searched, in list order, kept for the
// report as JSON: a name's bytes are in names at nameAt. failed is set once
// memory ran short, and nothing more is kept.
struct ReportFile {
  size_t nameAt = 0;
  size_t nameLen = 0;
  FileFigures figures;
  uint64_t hits[4] = {0, 0, 0, 0};
};
struct ReportLog {
  ReportFile* files = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  char* names = nullptr;
  size_t namesUsed = 0;
  size_t namesCapacity = 0;
  bool failed = false;
};

// A file begins: its entry, whose figures and hits follow.
void log_report_file(ReportLog* log, const char* name);

// The figures of the file begun last.
void log_report_figures(ReportLog* log, const FileFigures& file);

// The hits of one set in the file begun last.
void log_report_hits(ReportLog* log, const SetFigures& set);

// The file begun last was left out: its entry goes.
void drop_report_file(ReportLog* log);

// Frees what log holds; it is empty again.
void free_report_log(ReportLog* log);

// Writes the final report's figures to out as one JSON document: the
// program's version, the sets with their hits, the files of log and the
// totals, and where algorithms is not null, each compared algorithm's clocks
// of each round and calls. false where log lost entries for want of memory
// (nothing is written then) or a write failed.
bool write_report_json(FILE* out, const char* version, const ReportFigures& figures,
                       const PatternSet sets[4], const ReportLog& log,
                       const AlgorithmRuns* algorithms = nullptr);

// A run's report as JSON: its file, the version it names, the log of its
// files and the algorithms it compared, if any; failed once the document
// could not be written whole.
struct ReportJson {
  FILE* out = nullptr;
  const char* version = "";
  ReportLog log;
  const AlgorithmRuns* algorithms = nullptr;
  bool failed = false;
};

// Writes the document of r at the end of a completed run.
void end_report_json(ReportJson* r, const ReportFigures& figures, const PatternSet sets[4]);

// The serial run's sink: the console on out, its hit lines through behind
// when that is not null, the hit files, and the run totals as they grow.
// hitsSTATIC is the running hit number of the run, across its files and
// sets: the console numbers the hits in the order it shows them. json, when
// not null, gets every hit as one JSON line as well.
struct ConsoleSink {
  FILE* out = stdout;
  ConsoleBehind* behind = nullptr;
  HitFile* hitFiles[4] = {nullptr, nullptr, nullptr, nullptr};
  RunTotals* totals = nullptr;
  uint64_t hitsSTATIC = 0;
  int set = 0;
  FILE* json = nullptr;
  const char* fileName = nullptr;
  // A progress line drawn on standard error over the console, which the
  // next file's text clears; and the files shown decoded so far, with their
  // bytes on disk, for it.
  bool progressShown = false;
  uint64_t filesDone = 0;
  uint64_t bytesDone = 0;
  // Where each file's figures are kept for the report as JSON, if anywhere.
  ReportLog* report = nullptr;
};

// A sink that writes to console.
SearchSink console_sink(ConsoleSink* console);

// The lines before a file's decoding.
void print_file_start(FILE* out, const char* name);

// The lines after a file's decoding: an empty line and the decoded size.
void print_decoded_size(FILE* out, int32_t decodedLength);

// The progress line before a set's search.
void print_set_start(FILE* out, int set);

// The set's hit total so far, after its search of a file.
void print_set_found(FILE* out, uint64_t total, bool nested);

// The line of a listed file that does not open.
void print_cant_open(FILE* out, const char* name);

// A decode failure on standard error, after the console text on console
// before it.
void print_decode_failure(FILE* console, const char* message);

// A listed file that does not open, left out of a run that keeps going: on
// standard error, after the console text before it.
void print_left_out(FILE* console, const char* name);

// One hit as a JSON line: the hit's number, the file, the set, the line's
// number in its file and offset in its text, and the text without its line
// feed. Bytes that are not UTF-8 go in base64 under file_base64 or
// text_base64.
void write_hit_json(FILE* out, uint64_t number, const char* fileName, int set, const ScanHit& hit);

// A clock total as the figures show it: truncated to 32 bits, sign kept.
uint64_t clocks_figure(double clocks);

// Kilobytes per clock: bytes over the clock figure, then over 1024, the
// remainders dropped. The clock figure must not be 0.
uint64_t kb_per_clock(uint64_t bytes, double clocks);

// The decode rates of the run so far, one line.
void print_decode_rates(FILE* out, const RunTotals& totals);

// The block of run totals, timings and rates, from its empty first line to
// the last rate line.
void final_report(FILE* out, const ReportFigures& figures);

// The hit files' ending at the end of a completed run: footers where the set
// had hits, everything written out; then the success line. Returns the exit
// status: 1 after naming a hit file that lost writes, 2 where files were left
// out.
int end_hit_files(HitFile* const files[4], const RunTotals& totals);

// One compared algorithm's search clocks over the rounds.
struct AlgorithmClocks {
  double median;
  double least;
  double most;
};

// The clocks of each round of runs' k-th algorithm; a round's clocks are its
// processor time in the clock readings' unit, not cut to whole clocks.
double round_clocks(const AlgorithmRuns& runs, int32_t k, int32_t round);
AlgorithmClocks algorithm_clocks(const AlgorithmRuns& runs, int32_t k);

// The table of the algorithms compared, one row each in their listed order:
// the median, least and most search clocks, the calls of the exact search
// and lines of one round, the rate of the median over textBytes (the
// decoded bytes) and its ratio to Horspool's median, from its empty first
// line on.
void print_algorithm_table(FILE* out, const AlgorithmRuns& runs, uint64_t textBytes);

// Two sinks fed the same calls in the same order: first, then second.
struct TeeSink {
  SearchSink first;
  SearchSink second;
};
SearchSink tee_sink(TeeSink* tee);

// The hits of a set that the report page shows; the rest are in its hit file.
constexpr int32_t kPageHitsPerSet = 2000;

// The longest hit text the page keeps of a line: hit lines are far shorter.
constexpr int32_t kPageMostText = 4096;

// A hit kept for the page: its number on the console, its line's number in
// its file, the file among the page's names and its text among its bytes.
struct PageHit {
  uint64_t number;
  int64_t lineNumber;
  int32_t file;
  uint32_t text;
  int32_t len;
};

// The shown hits of one set in one listed file, hits[first..first + shown),
// and all of that file's hits of the set.
struct PageGroup {
  int32_t file;
  int32_t first;
  int32_t shown;
  int32_t hits;
};

// One set's hits as the page keeps them.
struct PageSetHits {
  uint64_t hits = 0;
  PageHit* shown = nullptr;
  int32_t shownCount = 0;
  int32_t shownRoom = 0;
  PageGroup* groups = nullptr;
  int32_t groupCount = 0;
  int32_t groupRoom = 0;
};

// An offset among the page's bytes that stands for no text.
constexpr uint32_t kPageNoText = UINT32_MAX;

// How the run got on, as the page's sink saw it.
enum PageStop { kPageRan, kPageCantOpen, kPageCantDecode };

// What the report page needs, collected by its sink beside the console's:
// the first limit hits of each set, each listed file's name kept once and
// only where it has a shown hit, the run totals as the calls add them up and
// the final report's figures once they are taken. Its memory is bounded by
// the hits it shows.
struct PageCollector {
  int32_t limit = kPageHitsPerSet;
  PageSetHits sets[4];
  RunTotals totals;
  uint64_t files = 0;      // listed files decoded
  uint64_t hitNumber = 0;  // the running hit number, as the console's
  int set = 0;             // the set whose hits come
  const char* fileName = nullptr;
  int32_t fileIndex = -1;  // the current file among the names, once kept
  char* bytes = nullptr;   // names, texts and the stop's words, one after another
  size_t used = 0;
  size_t room = 0;
  uint32_t* names = nullptr;  // where each kept name starts in bytes
  int32_t nameCount = 0;
  int32_t nameRoom = 0;
  bool shortOfMemory = false;  // hits were left out for want of memory
  PageStop stop = kPageRan;
  uint32_t stopName = kPageNoText;  // offsets in bytes of the file and the message
  uint32_t stopMessage = kPageNoText;
  bool reported = false;  // the final report's figures are in figures
  ReportFigures figures;
};

// A sink that collects into page.
SearchSink page_sink(PageCollector* page);

// Keeps the final report's figures for the page.
void page_take_report(PageCollector* page, const ReportFigures& figures);

// Gives back the page's memory; page is then empty.
void end_page(PageCollector* page);

// One bar of the algorithms' chart: median, least and most search clocks.
struct AlgorithmBar {
  const char* name;
  double median;
  double least;
  double most;
};

// An inline SVG chart of bars[0..count): one bar a row, its median's length
// against the largest figure, with a line from least to most.
void write_bar_chart(FILE* out, const AlgorithmBar* bars, int32_t count);

// Adds the figures of from, another part of the same comparison, to *to:
// its first disagreement stays, unless it had none.
void add_algorithm_runs(AlgorithmRuns* to, const AlgorithmRuns& from);

// The bars of the algorithms' chart, one for each compared algorithm in
// their listed order; returns how many.
int32_t algorithm_bars(const AlgorithmRuns& runs, AlgorithmBar bars[kAlgorithmCount]);

// Writes text[0..n) as HTML text: markup bytes as entities, control bytes
// and bytes that are not UTF-8 as visible escapes; where marked is not null,
// the bytes with marked[i] set stand inside <mark>.
void write_html_text(FILE* out, const char* text, int32_t n, const bool* marked);

// Sets marked[0..n) where line[0..n) holds one of the nested patterns of set.
void mark_nested(const char* line, int32_t n, const PatternSet& set, bool* marked);

// The page's colour pairs, each a foreground (text, or a chart's bars and
// lines) on the background it stands on, as 0xRRGGBB.
enum PageColour : int32_t {
  kColourText,
  kColourMuted,
  kColourHeading,
  kColourCode,
  kColourMark,
  kColourEscape,
  kColourDone,
  kColourFailed,
  kColourCut,
  kColourLink,
  kColourLineNumber,
  kColourBar,
  kColourCount
};
struct PageColours {
  const char* role;
  uint32_t text;
  uint32_t background;
};
extern const PageColours kPageColours[kColourCount];

// The contrast ratio of two colours, 1 to 21, as WCAG 2 defines it.
double contrast_ratio(uint32_t a, uint32_t b);

// What the page is made of: the collected hits and figures, the run's sets
// and exit status; the algorithms' bars, where there are any, get a section
// with their chart.
struct PageReport {
  const PageCollector* page = nullptr;
  const PatternSet* sets = nullptr;  // four
  int status = 0;
  const AlgorithmBar* algorithms = nullptr;
  int32_t algorithmCount = 0;
};

// Writes the self-contained report page (no script, nothing fetched) to
// out; false once a write has failed.
bool write_report_page(FILE* out, const PageReport& report);

// How far a run has come, for a progress line: files and bytes on disk done
// out of the total, and the seconds since it began.
struct ProgressFigures {
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
  uint64_t bytesDone = 0;
  uint64_t bytesTotal = 0;
  double seconds = 0.0;
};

// The progress line, drawn over the one before it on a terminal.
void print_progress(FILE* out, const ProgressFigures& progress);

// Clears the progress line, so that other text can take its place.
void clear_progress(FILE* out);

// The result file of a shard: the records of what a search over part of the
// list reported to its sink, in order, then how the shard ended with its run
// counters. Another process replays it into a sink of its own, so that the
// shard's files print with the serial run's code. A result comes back from
// another process or host: it names its run and shard, and check records
// carry the CRC-32 of every byte before them, so that the reader replays
// only what a check has passed.
constexpr uint32_t kShardResultVersion = 4;

// Whose result a file is: the run's identity, made when the run is planned,
// the shard's number (from 1) and the count of shards, the pattern sets in
// use (bit n - 1 for set n), and whether the run keeps going past a file
// that does not open or decode, so that other files may follow one. A run
// that compares algorithms names them (their selectors, in the order
// listed) and its rounds, and its results end with their figures.
constexpr size_t kRunIdSize = 16;
struct ShardIdentity {
  unsigned char run[kRunIdSize] = {};
  int32_t shard = 0;
  int32_t count = 0;
  uint8_t sets = 0;
  bool keepGoing = false;
  int32_t algorithmCount = 0;
  int32_t algorithms[kAlgorithmCount] = {};
  int32_t rounds = 0;
};

// The identity's algorithms as those of runs, which compares them, or none.
void compare_in_identity(ShardIdentity* id, const AlgorithmRuns* runs);

// How a shard ended, from the last record of its result file.
enum ShardEnding { kShardSearched, kShardStopped, kShardFailed };

// Writes records to fd from a buffer of its own, whole records at a time,
// each write ending in a check record, and after each write puts a byte on
// notify (when not -1) so that a reader waiting on it wakes up. failed is
// set once a write has failed.
constexpr size_t kShardResultBufferSize = 1 << 20;
struct ShardResultWriter {
  int fd = -1;
  int notify = -1;
  bool failed = false;
  int error = 0;     // errno of the write that failed
  uint32_t crc = 0;  // of every byte of the file before buffer[crcAt]
  size_t crcAt = 0;
  size_t used = 0;
  char buffer[kShardResultBufferSize];
};

// Starts the file with its header for id; false if that cannot be written.
bool start_shard_result(ShardResultWriter* w, int fd, int notify, const ShardIdentity& id);

// A sink that writes every report of the search to w.
SearchSink shard_result_sink(ShardResultWriter* w);

// The last record: kShardSearched after the whole range, kShardStopped after
// a file ended the run, with what the shard's scans counted (its run totals
// are not written: the file records give them), after the figures of the
// algorithms it compared, where it did. Writes out everything; false once
// any write has failed.
bool finish_shard_result(ShardResultWriter* w, ShardEnding ending, const ScanCounters& f,
                         const AlgorithmRuns* algorithms = nullptr);

// A shard that could not search at all, with the reason.
bool fail_shard_result(ShardResultWriter* w, const char* message);

// Where a result's records have come to, as its reader checks their order.
struct ShardResultState {
  int32_t stage = 0;
  bool anyRecord = false;  // a record has followed the header
  uint8_t setsSeen = 0;    // the sets of the current file so far
  int32_t set = 0;         // the set whose hits come, or 0
  int32_t hits = 0;        // of that set in this file
  int64_t decoded = 0;     // the current file's decoded length
  int64_t lastLine = 0;    // the last hit's line number and offset
  int64_t lastOffset = -1;
  bool compared = false;  // the algorithms' figures came: only the end follows
};

// Reads a result file from its start as it grows, checking it against want.
// Bytes up to checked are read and in order; up to begin they have passed a
// check and are replayed.
constexpr size_t kShardReaderBufferSize = 1 << 20;
static_assert(kShardReaderBufferSize >= kShardResultBufferSize,
              "the reader holds every stretch that one check covers");
struct ShardResultReader {
  int fd = -1;
  ShardIdentity want;
  size_t begin = 0;
  size_t checked = 0;
  size_t end = 0;
  uint64_t fileOffset = 0;    // bytes of the file read so far
  uint32_t crc = 0;           // of every byte of the file before checked
  ShardResultState ahead;     // the state at checked
  ShardResultState replayed;  // the state at begin
  uint64_t reports = 0;       // what the sink has been told, in reports
  char buffer[kShardReaderBufferSize];
  // The current file's name: a sink may keep it until the next file, while
  // the buffer moves on.
  char fileName[16384];
};

// What a call of replay_shard_result came to.
enum ShardReplay { kReplayNeedMore, kReplayEnded, kReplayBad };

// Room for a message of a result file: a decode failure names its file.
constexpr int kDecodeMessageTextSize = 2560;

// What the last record of a result file says.
struct ShardEnd {
  ShardEnding ending = kShardSearched;
  ReportFigures figures;     // the counters, with zero run totals
  AlgorithmRuns algorithms;  // of a run that compares them
  char message[kDecodeMessageTextSize] = "";
};

// Replays into sink every record of fd that a check has passed.
// kReplayNeedMore: the file ends before its last record, so its writer has
// more to come, or it died; kReplayEnded: the last record was read into
// *end, and the file ends there; kReplayBad: end->message says why the file
// is refused (another kind or version, another run or shard, a record out of
// order or out of bounds, a failed check, bytes after the end), or has the
// reason of a shard that failed. Nothing of a refused stretch is replayed.
ShardReplay replay_shard_result(ShardResultReader* r, const SearchSink& sink, ShardEnd* end);

}  // namespace quorvendalis
