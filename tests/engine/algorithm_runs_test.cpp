// SPDX-License-Identifier: Zlib
// A comparison of the algorithms over a list reports what the search with
// the first one reports, and scans every set of every file with every
// algorithm in every round, in turn or in pieces on threads; a check of one
// scan's hits against another's names the first line where they part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "gzip_files.h"
#include "list_record.h"
#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

std::string word_lines(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the", "beta", "set", "east", "a", "sat", "TH", "<b>"};
  std::minstd_rand random(seed);
  std::string text;
  while (text.size() < size) {
    for (uint32_t w = static_cast<uint32_t>(random() % 9); w > 0; --w) {
      text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
      text += ' ';
    }
    text += random() % 5 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// Each reading of the scanning thread's clock a thousand units, a clock, on.
std::clock_t gTicks = 0;
std::clock_t ticking_clock() { return gTicks += 1000; }

Outcome search_list(const std::string& list, const EngineSettings& settings,
                    AlgorithmRuns* algorithms = nullptr) {
  PatternSet sets[4] = {};
  set_field(&sets[0].mask, "*");
  set_field(&sets[0].nested[0], "th");
  set_field(&sets[1].mask, "*e?t*");
  set_field(&sets[3].mask, "*a*");
  set_field(&sets[3].nested[0], "e");
  set_field(&sets[3].nested[1], "s");
  char* buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  Outcome f;
  ScanCounters counters;
  f.status = search_file_list(list.data(), static_cast<int32_t>(list.size()), buffer, sets,
                              settings, &counters, algorithms, recording_sink(&f.record));
  take_counts(&f, counters);
  std::free(buffer);
  return f;
}

TEST(AlgorithmRuns, ReportWhatTheFirstAlgorithmsScanReportsAndScanEverySetEachRound) {
  const std::string dir = quorvendalis_test::make_temp_dir();
  std::string list;
  for (int k = 0; k < 3; ++k) {
    const std::string text = word_lines(static_cast<size_t>(40000 + 300000 * k), 5u + k);
    const std::string name = dir + "/f" + std::to_string(k);
    quorvendalis_test::write_file(name + ".gz", quorvendalis_test::gzip_bytes(text));
    quorvendalis_test::write_file(name + ".txt", text);
    list += name + (k == 1 ? ".txt\n" : ".gz\n");
  }
  // An empty file, and a last one without a line feed.
  quorvendalis_test::write_file(dir + "/empty", "");
  quorvendalis_test::write_file(dir + "/open", "the beta sat east");
  list += dir + "/empty\n" + dir + "/open\n";
  constexpr int32_t kFiles = 5;
  for (int32_t n = 0; n < 2 * kAlgorithmCount; ++n) {
    const int32_t first = n / 2;
    const ScanPlace place = n % 2 == 0 ? kScanInTurn : kScanBeside;
    SCOPED_TRACE(first);
    SCOPED_TRACE(place);
    EngineSettings alone;
    alone.SearchAlgorithm = first;
    alone.scanPlace = place;
    const Outcome want = search_list(list, alone);
    ASSERT_GT(want.searchCalls, 0u);
    ASSERT_GT(want.record.hits, 0);
    auto* runs = new AlgorithmRuns;
    runs->count = kAlgorithmCount;
    for (int32_t k = 0; k < kAlgorithmCount; ++k)
      runs->selectors[k] = (first + k) % kAlgorithmCount;
    runs->rounds = 3;
    EngineSettings compared;
    compared.scanPlace = place;
    // In turn, each algorithm's scans of a file take two readings of the
    // run's thread's clock; threads read clocks of their own.
    std::clock_t (*const clock)() = thread_processor_clock;
    if (place == kScanInTurn) thread_processor_clock = ticking_clock;
    const Outcome got = search_list(list, compared, runs);
    thread_processor_clock = clock;
    expect_same_outcome(got, want);
    EXPECT_EQ(runs->disagreements, 0u);
    EXPECT_FALSE(runs->shortOfMemory);
    for (int32_t k = 0; k < kAlgorithmCount; ++k) {
      EXPECT_EQ(runs->calls[k], want.searchCalls) << k;
      EXPECT_EQ(runs->lines[k], want.lines) << k;
      for (int32_t r = 0; r < runs->rounds && place == kScanInTurn; ++r)
        EXPECT_EQ(runs->time[k][r], std::clock_t{1000} * kFiles) << k;
    }
    delete runs;
  }
}

struct CheckRow {
  const char* name;
  std::vector<LinePlace> want;
  std::vector<LinePlace> got;
  int64_t differs;
};

TEST(AlgorithmRuns, PlaceCheckNamesTheFirstLineWhereTheHitsPart) {
  const CheckRow kRows[] = {
      {"the same hits", {{0, 1}, {10, 3}}, {{0, 1}, {10, 3}}, 0},
      {"no hits either", {}, {}, 0},
      {"the last hit missing", {{0, 1}, {10, 3}}, {{0, 1}}, 3},
      {"every hit missing", {{4, 2}}, {}, 2},
      {"a hit more at the end", {{0, 1}}, {{0, 1}, {10, 3}}, 3},
      {"another line in the middle", {{0, 1}, {10, 3}, {20, 5}}, {{0, 1}, {15, 4}, {20, 5}}, 3},
      {"a hit more before the first", {{10, 3}}, {{5, 2}, {10, 3}}, 2},
      {"hits where there are none", {}, {{0, 1}}, 1},
  };
  for (const CheckRow& row : kRows) {
    SCOPED_TRACE(row.name);
    PlaceCheck check{row.want.data(), static_cast<int32_t>(row.want.size())};
    const HitSink sink = place_check_sink(&check);
    for (const LinePlace& p : row.got)
      sink.take(sink.context, ScanHit{"", 0, true, p.lineNumber, p.offset});
    EXPECT_EQ(end_place_check(&check), row.differs);
  }
}

}  // namespace
}  // namespace quorvendalis
