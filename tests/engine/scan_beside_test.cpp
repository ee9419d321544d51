// SPDX-License-Identifier: Zlib
// A file scanned beside its decoding must report exactly what the scan in
// turn reports: the same calls to the sink with the same hits, the same
// counters, the same messages and the same status.
#include "scan_beside.h"

#include <gtest/gtest.h>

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

// Four sets: a nested pattern alone, a mask alone, a chain of three nested
// patterns and a mask that many lines match.
const PatternSet* test_sets() {
  static PatternSet sets[4];
  set_field(&sets[0].mask, "*");
  set_field(&sets[0].nested[0], "ab");
  set_field(&sets[1].mask, "*a?c*");
  set_field(&sets[2].mask, "*b*");
  set_field(&sets[2].nested[0], "a");
  set_field(&sets[2].nested[1], "c");
  set_field(&sets[2].nested[2], "d");
  set_field(&sets[3].mask, "*");
  return sets;
}

char* decode_buffer() {
  static char* buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  return buffer;
}

Outcome search_as(ScanPlace place, const std::string& list, const PatternSet* sets) {
  Outcome o;
  const SearchSink sink = recording_sink(&o.record);
  EngineSettings settings;
  settings.scanPlace = place;
  ScanCounters c;
  o.status = search_file_list(list.data(), static_cast<int32_t>(list.size()), decode_buffer(), sets,
                              settings, &c, sink);
  take_counts(&o, c);
  return o;
}

// Searches list both ways and expects the same of each; returns the run in
// turn's outcome.
Outcome both_ways(const std::string& list, const PatternSet* sets = test_sets()) {
  const Outcome inTurn = search_as(kScanInTurn, list, sets);
  const Outcome beside = search_as(kScanBeside, list, sets);
  expect_same_outcome(beside, inTurn);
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
  // More hits than there are places: the scan goes on in turn once the
  // decode is accepted.
  {
    std::string lines;
    for (int32_t k = 0; k < kHitPlaces + 1000; ++k) lines += "ab\n";
    Outcome o = both_ways(dir.add("many.gz", gzip_bytes(lines)) + "\n");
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

Written write_as(ScanPlace place, const std::string& list) {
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
  searchSettings.scanPlace = place;
  {
    quorvendalis_test::ConsoleCapture console;
    w.status = run_file_list(&run, &totals, &counters);
    w.console = masked(console.text());
  }
  searchSettings.scanPlace = kScanChosen;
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
  const Written beside = write_as(kScanBeside, list);
  EXPECT_EQ(inTurn.status, 1);
  EXPECT_EQ(beside.status, inTurn.status);
  EXPECT_TRUE(beside.console == inTurn.console);
  EXPECT_NE(inTurn.console.find("000,000,001 "), std::string::npos);
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n + 1);
    EXPECT_TRUE(beside.hitFiles[n] == inTurn.hitFiles[n]);
  }
}

}  // namespace
}  // namespace quorvendalis
