// SPDX-License-Identifier: Zlib
// A file scanned beside its decoding must report exactly what the scan in
// turn reports: the same calls to the sink with the same hits, the same
// counters, the same messages and the same status.
#include "scan_beside.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "driver.h"
#include "fast_path_rows.h"
#include "gzip_check.h"
#include "list_record.h"
#include "quorvendalis/run_state.h"
#include "report.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using quorvendalis_test::fixture_rows;
using quorvendalis_test::FixtureDir;
using quorvendalis_test::gzip_bytes;
using quorvendalis_test::kPiece;
using quorvendalis_test::noise_text;

// Four sets: the nested pattern first alone, a mask alone, a chain of three
// nested patterns and a mask that every line matches.
void fill_sets(PatternSet sets[4], const char* first) {
  set_field(&sets[0].mask, "*");
  set_field(&sets[0].nested[0], first);
  set_field(&sets[1].mask, "*a?c*");
  set_field(&sets[2].mask, "*b*");
  set_field(&sets[2].nested[0], "a");
  set_field(&sets[2].nested[1], "c");
  set_field(&sets[2].nested[2], "d");
  set_field(&sets[3].mask, "*");
}

const PatternSet* test_sets() {
  static PatternSet sets[4];
  fill_sets(sets, "ab");
  return sets;
}

char* decode_buffer() {
  static char* buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  return buffer;
}

// How a scan beside the decoding is shared out: threads, and the text of a
// piece (0: chosen).
struct Split {
  int32_t threads;
  int32_t pieceSize;
};

// One thread with the chosen pieces, as many threads as pieces of a size
// that cuts the fixtures many times, and more threads than processors.
const std::vector<Split> kSplits = {{1, 0}, {3, 65537}, {7, 300000}};

Outcome search_as(ScanPlace place, const std::string& list, const PatternSet* sets,
                  Split split = Split{0, 0}) {
  Outcome o;
  const SearchSink sink = recording_sink(&o.record);
  EngineSettings settings;
  settings.scanPlace = place;
  settings.scanThreads = split.threads;
  settings.scanPieceSize = split.pieceSize;
  ScanCounters c;
  o.status = search_file_list(list.data(), static_cast<int32_t>(list.size()), decode_buffer(), sets,
                              settings, &c, nullptr, sink);
  take_counts(&o, c);
  return o;
}

// Searches list in turn and beside the decoding, shared out each way of
// splits, and expects the same of each; returns the run in turn's outcome.
Outcome both_ways(const std::string& list, const PatternSet* sets = test_sets(),
                  const std::vector<Split>& splits = kSplits) {
  const Outcome inTurn = search_as(kScanInTurn, list, sets);
  for (const Split& split : splits) {
    SCOPED_TRACE(testing::Message() << split.threads << " threads, pieces of " << split.pieceSize);
    const Outcome beside = search_as(kScanBeside, list, sets, split);
    expect_same_outcome(beside, inTurn);
  }
  return inTurn;
}

// Every fixture of the decoder, alone and behind a member long enough that
// much text is decoded and scanned before the fixture's end decides how the
// file ends: taken by the fast path, declined to zlib or refused.
TEST(ScanBeside, ReportsEveryDecodeFixtureAsInTurn) {
  const std::string lead = gzip_bytes(noise_text(), 1);
  FixtureDir dir;
  for (const quorvendalis_test::Row& row : fixture_rows()) {
    SCOPED_TRACE(row.label);
    both_ways(dir.add("alone", row.file) + "\n");
    both_ways(dir.add("behind", lead + row.file) + "\n");
  }
}

// Whether the fast path takes the file itself.
bool fast_path_takes(const std::string& path) {
  ListedFile file{};
  if (!open_listed_file(path.c_str(), &file)) return false;
  int32_t decoded = 0;
  const bool took = decode_with_isal_as(file, decode_buffer(), kDecodeBufferSize, &decoded,
                                        kCheckChosen, nullptr);
  std::fclose(file.f);
  return took;
}

// The cases where the scan must wait: for the rest of a line, for the end of
// the text, for the decode to start again, and for the decode to be
// accepted.
TEST(ScanBeside, WaitsWhereTheTextIsNotYetDecided) {
  const std::string noise = noise_text();
  FixtureDir dir;

  // A hit line across the end of the first read of a plain file.
  {
    std::string text = noise.substr(0, kPiece - 10) + "\nab across the end of a piece\n" + noise;
    Outcome o = both_ways(dir.add("across.txt", text) + "\n");
    EXPECT_NE(o.record.log.find("ab across the end of a piece\n"), std::string::npos);
  }
  // The last line has no line feed and is a hit.
  {
    const std::string path = dir.add("last.gz", gzip_bytes(noise + "\nlast line ab"));
    Outcome o = both_ways(path + "\n");
    EXPECT_FALSE(o.record.lastHitHasLineFeed);
    EXPECT_NE(o.record.log.find(" - last line ab\n"), std::string::npos);
  }
  // One byte after the last line feed is no line.
  {
    Outcome o = both_ways(dir.add("byte.gz", gzip_bytes(noise + "\nab\nX")) + "\n");
    EXPECT_EQ(o.record.log.find(" X\n"), std::string::npos);
    EXPECT_NE(o.record.log.find(" lf ab\n"), std::string::npos);
  }
  // The fast path decodes megabytes, then declines at the trailing zeros:
  // zlib decodes the file again and the scan starts again on its text.
  {
    const std::string path = dir.add("zeros.gz", gzip_bytes(noise, 1) + std::string(4, '\0'));
    EXPECT_FALSE(fast_path_takes(path));
    Outcome o = both_ways(path + "\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_GT(o.record.hits, 0);
  }
  // The CRC of the one member fails at the very end: no hit is shown.
  {
    std::string gz = gzip_bytes(noise, 1);
    gz[gz.size() - 8] = static_cast<char>(gz[gz.size() - 8] ^ 1);
    Outcome o = both_ways(dir.add("crc.gz", gz) + "\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.record.hits, 0);
    EXPECT_NE(o.record.log.find("cant decode "), std::string::npos);
  }
  // More hits than there are places: a thread stops where its places ran
  // out, and the rest goes on in turn once the decode is accepted. Two
  // threads have room for nearly all of them.
  {
    std::string lines;
    for (int32_t k = 0; k < kHitPlaces + 1000; ++k) lines += "ab\n";
    Outcome o = both_ways(dir.add("many.gz", gzip_bytes(lines)) + "\n", test_sets(),
                          {{1, 0}, {2, 65537}, {7, 0}});
    EXPECT_EQ(o.record.hits, 2 * (kHitPlaces + 1000));
  }
}

// Files of a list in a row, some beside and some in turn, and a failure in
// third place after two files with hits.
TEST(ScanBeside, ReportsAListAsInTurn) {
  const std::string noise = noise_text();
  FixtureDir dir;
  const std::string a = dir.add("a.gz", gzip_bytes(noise.substr(0, 2000000)));
  const std::string b = dir.add("b.txt", "ab small\nabcd\n");
  const std::string c = dir.add("c.txt", noise.substr(1000000));
  both_ways(a + "\n" + b + "\n" + c + "\n" + a + "\n");
  Outcome o = both_ways(a + "\n" + c + "\n" + dir.dir + "/missing\n" + b + "\n");
  EXPECT_EQ(o.status, 1);
}

// What the serial run writes: the console, with the figures that clocks make
// masked, and the four hit files, byte for byte.
struct Written {
  int status;
  std::string console;
  std::string hitFiles[4];
};

std::string masked(const std::string& console) {
  std::string out;
  size_t at = 0;
  for (size_t lf; (lf = console.find('\n', at)) != std::string::npos; at = lf + 1) {
    const std::string line = console.substr(at, lf + 1 - at);
    out += line.rfind("Overall decode performance so far: ", 0) == 0 ? "rates\n" : line;
  }
  return out + console.substr(at);
}

Written write_as(ScanPlace place, const std::string& list, Split split = Split{0, 0}) {
  static SearchRun run;
  run.buffer = decode_buffer();
  run.list = const_cast<char*>(list.data());
  run.listSize = static_cast<int32_t>(list.size());
  for (int n = 0; n < 4; ++n) run.sets[n] = test_sets()[n];
  static HitFile hitFiles[4];
  for (int n = 0; n < 4; ++n) {
    start_hit_file(&hitFiles[n], std::tmpfile());
    run.hitFiles[n] = &hitFiles[n];
  }
  Written w{};
  RunTotals totals;
  ScanCounters counters;
  run.settings = EngineSettings{};
  run.settings.scanPlace = place;
  run.settings.scanThreads = split.threads;
  run.settings.scanPieceSize = split.pieceSize;
  {
    quorvendalis_test::ConsoleCapture console;
    w.status = run_file_list(&run, &totals, &counters);
    w.console = masked(console.text());
  }
  for (int n = 0; n < 4; ++n) {
    w.hitFiles[n] = quorvendalis_test::stream_contents(hitFiles[n].stream);
    std::fclose(hitFiles[n].stream);
  }
  return w;
}

// The console and the hit files of a list, the last file failing at the end
// of its text.
TEST(ScanBeside, WritesTheSerialRunsBytes) {
  const std::string noise = noise_text();
  std::string bad = gzip_bytes(noise.substr(500000), 1);
  bad[bad.size() - 8] = static_cast<char>(bad[bad.size() - 8] ^ 1);
  FixtureDir dir;
  const std::string list = dir.add("a.gz", gzip_bytes(noise)) + "\n" +
                           dir.add("b.txt", "ab\nabcd\n") + "\n" + dir.add("c.gz", bad) + "\n";
  const Written inTurn = write_as(kScanInTurn, list);
  EXPECT_EQ(inTurn.status, 1);
  EXPECT_NE(inTurn.console.find("000,000,001 "), std::string::npos);
  for (const Split& split : kSplits) {
    SCOPED_TRACE(testing::Message() << split.threads << " threads, pieces of " << split.pieceSize);
    const Written beside = write_as(kScanBeside, list, split);
    EXPECT_EQ(beside.status, inTurn.status);
    EXPECT_TRUE(beside.console == inTurn.console);
    for (int n = 0; n < 4; ++n) {
      SCOPED_TRACE(n + 1);
      EXPECT_TRUE(beside.hitFiles[n] == inTurn.hitFiles[n]);
    }
  }
}

// Sets whose hits and counts show where a piece is cut: the benchmark of a
// pattern that overlaps itself, a mask, a chain of nested patterns and every
// line a hit, so that each line's number shows.
const PatternSet* cut_sets() {
  static PatternSet sets[4];
  fill_sets(sets, "aa");
  return sets;
}

struct CutRow {
  const char* label;
  std::string text;
  uint64_t benchmarkHits;  // of "aa" (set 1); set 3's "a" adds one for each a
};

std::vector<CutRow> cut_rows() {
  const std::string longest = "ab" + std::string(kMaxLineLen - 3, 'c') + "d";
  return {
      {"aa in aaaa", "aaaa", 3},
      {"aa in aaaa and a line feed", "aaaa\naaaa\n", 6},
      {"empty lines", "\n\n\naac\n\n", 1},
      {"one byte after the last line feed", "aac\nX", 1},
      {"two bytes after the last line feed", "aac\nXa", 1},
      {"a line feed after the last line feed", "aac\n\n", 1},
      {"carriage returns", "aac\r\nabcd\r\n\r\nxaxc", 1},
      {"markup", "<aac>\naac\na>c\n", 2},
      {"nothing but one byte", "a", 0},
      {"the longest line searched and one longer",
       longest + "\n" + longest + "c\n" + longest + "\naac", 1},
  };
}

// The piece sizes that cut text everywhere: every size up to 64 bytes, and
// for a longer text each size that cuts it at a line's start, just before or
// just after it.
std::vector<int32_t> cutting_sizes(const std::string& text) {
  std::vector<int32_t> sizes;
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t size = 1; size <= std::min(n + 1, 64); ++size) sizes.push_back(size);
  if (n < 64) return sizes;
  for (int32_t at = 1; at < n; ++at) {
    if (text[static_cast<size_t>(at - 1)] != '\n') continue;
    for (int32_t size = at - 1; size <= at + 1; ++size)
      if (size > 64) sizes.push_back(size);
  }
  sizes.push_back(n);
  sizes.push_back(n + 1);
  return sizes;
}

// Every way of cutting short texts into pieces, on one thread and on
// several, counts, numbers and finds what the scan in turn does.
TEST(SplitScan, CutsAnywhereAsInTurn) {
  FixtureDir dir;
  for (const CutRow& row : cut_rows()) {
    SCOPED_TRACE(row.label);
    const std::string list = dir.add(std::string(row.label) + ".txt", row.text) + "\n";
    const Outcome inTurn = search_as(kScanInTurn, list, cut_sets());
    const uint64_t want = row.benchmarkHits +
                          static_cast<uint64_t>(std::count(row.text.begin(), row.text.end(), 'a'));
    EXPECT_EQ(inTurn.karpRabinHits, want);
    EXPECT_EQ(inTurn.horspoolHits, want);
    for (const int32_t size : cutting_sizes(row.text))
      for (const int32_t threads : {1, 2, 3, 7}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, pieces of " << size);
        expect_same_outcome(search_as(kScanBeside, list, cut_sets(), Split{threads, size}), inTurn);
      }
  }
}

// Megabytes of lines with markup, carriage returns and NUL bytes, gzip and
// plain, cut into pieces of the chosen size, of an odd size and of a size
// so small that the last piece takes most of the text.
TEST(SplitScan, LargeTextsAsInTurn) {
  const std::string text = quorvendalis_test::sample_text(12 * 1048576, 77);
  FixtureDir dir;
  const std::string list =
      dir.add("large.gz", gzip_bytes(text, 1)) + "\n" + dir.add("large.txt", text) + "\n";
  const Outcome o = both_ways(list, test_sets(), {{2, 0}, {7, 999983}, {5, 4099}, {16, 65536}});
  EXPECT_GT(o.record.hits, 100000);
  EXPECT_GT(o.karpRabinHits, 0u);
}

// The threads follow the processors the process may use and the file's
// size; a short file, a pipe, one processor or no set in use mean the scan
// in turn, which a test can still force beside.
TEST(SplitScan, ChoosesItsThreads) {
  const ListedFile large{"large", nullptr, true, 64 * 1048576};
  const ListedFile modest{"modest", nullptr, true, kScanBesideFileSize};
  const ListedFile small{"small", nullptr, true, kScanBesideFileSize - 1};
  const ListedFile pipe{"pipe", nullptr, false, -1};
  PatternSet one[4] = {};
  set_field(&one[0].mask, "*");
  const PatternSet none[4] = {};
  EngineSettings chosen;
  EXPECT_EQ(beside_scan_threads(small, test_sets(), chosen), 0);
  EXPECT_EQ(beside_scan_threads(pipe, test_sets(), chosen), 0);
  EXPECT_EQ(beside_scan_threads(large, none, chosen), 0);
  EngineSettings inTurn;
  inTurn.scanPlace = kScanInTurn;
  EXPECT_EQ(beside_scan_threads(large, test_sets(), inTurn), 0);

  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int processors = CPU_COUNT(&all);
  if (processors > 1) {
    EXPECT_EQ(beside_scan_threads(large, test_sets(), chosen),
              std::min(processors, kMaxScanThreads));
    EXPECT_EQ(beside_scan_threads(modest, one, chosen), 1);
    EXPECT_EQ(beside_scan_threads(modest, test_sets(), chosen), std::min(processors, 4));
    // A bound lowers what the processors allow, and still scans beside.
    EngineSettings bounded;
    bounded.scanThreadsAtMost = 1;
    EXPECT_EQ(beside_scan_threads(large, test_sets(), bounded), 1);
    bounded.scanThreadsAtMost = 2;
    EXPECT_EQ(beside_scan_threads(large, test_sets(), bounded), 2);
    EXPECT_EQ(beside_scan_threads(modest, one, bounded), 1);
  }
  cpu_set_t first;
  CPU_ZERO(&first);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &first);
      break;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
  EXPECT_EQ(beside_scan_threads(large, test_sets(), chosen), 0);
  EngineSettings forced;
  forced.scanPlace = kScanBeside;
  EXPECT_EQ(beside_scan_threads(pipe, test_sets(), forced), 1);
  forced.scanThreads = 3;
  EXPECT_EQ(beside_scan_threads(small, test_sets(), forced), 3);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// A text as long as the buffer, and one byte longer, which is refused after
// the threads have scanned most of it.
TEST(ScanAtLimit, TextsAtTheBufferLimitAsInTurn) {
  std::string text;
  text.reserve(kDecodeBufferSize + 1);
  for (uint32_t k = 0; text.size() < static_cast<size_t>(kDecodeBufferSize); ++k)
    text += k % 7 == 0 ? "aac line " + std::to_string(k) + "\n" : "plain text\n";
  text.resize(static_cast<size_t>(kDecodeBufferSize));
  FixtureDir dir;
  const std::string fits = dir.add("fits.gz", gzip_bytes(text, 1));
  const Outcome o = both_ways(fits + "\n", cut_sets(), {{3, 0}, {7, 1000003}});
  EXPECT_EQ(o.status, 0);
  EXPECT_GT(o.record.hits, 0);
  text += "a";
  const Outcome over =
      both_ways(dir.add("over.gz", gzip_bytes(text, 1)) + "\n" + fits + "\n", cut_sets(), {{3, 0}});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.record.hits, 0);
}

}  // namespace
}  // namespace quorvendalis
