// SPDX-License-Identifier: Zlib
// Scans that each have their own state never meet: on several threads at
// once they find and count what each finds and counts alone.
#include <gtest/gtest.h>
#include <pthread.h>

#include <climits>
#include <cstdlib>
#include <cstring>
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

// Lines of a few words each, some of them with markup, some past the
// longest line searched, with LF and CR LF line ends: the same for the same
// seed.
std::string word_lines(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the", "beta", "set", "east", "a",  "sat",
                                       "TH",  "Eat",  "<b>", "xyz",  "eft"};
  std::minstd_rand random(seed);
  std::string text;
  while (text.size() < size) {
    const uint32_t words = static_cast<uint32_t>(random() % 12);
    const bool longLine = random() % 97 == 0;
    for (uint32_t w = 0; w < (longLine ? 400 : words); ++w) {
      text += kWords[random() % (sizeof kWords / sizeof kWords[0])];
      text += ' ';
    }
    text += random() % 4 == 0 ? "\r\n" : "\n";
  }
  return text;
}

// Runs work(k) for k in 0..count-1 on threads of their own, all at once.
template <typename Work>
void on_threads(int count, Work work) {
  struct Job {
    Work* work;
    int k;
  };
  std::vector<Job> jobs(static_cast<size_t>(count));
  std::vector<pthread_t> threads(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    jobs[static_cast<size_t>(k)] = Job{&work, k};
    ASSERT_EQ(pthread_create(
                  &threads[static_cast<size_t>(k)], nullptr,
                  [](void* arg) -> void* {
                    Job* job = static_cast<Job*>(arg);
                    (*job->work)(job->k);
                    return nullptr;
                  },
                  &jobs[static_cast<size_t>(k)]),
              0);
  }
  for (pthread_t& t : threads) pthread_join(t, nullptr);
}

// One set's scan of text with the selector of algorithm k, which its own
// state holds: a mask that needs the matcher and two nested patterns that
// need the exact search, with the benchmark scans of the first.
Outcome scan_text(const std::string& text, int32_t algorithm) {
  auto* state = new ScanState;
  state->SearchAlgorithm = algorithm;
  Outcome f;
  const HitSink sink = recording_sink(&f.record).hits;
  const int32_t hits = Zentavik(state, text.data(), "*e?t*", static_cast<int32_t>(text.size()),
                                sink, "th", 2, "e", 1, "", 0);
  f.record.log += "hits " + std::to_string(hits) + "\n";
  take_counts(&f, state->counters);
  delete state;
  return f;
}

TEST(TwoScans, FiveAlgorithmsOnOneTextAtOnce) {
  const std::string text = word_lines(1 << 20, 7);
  Outcome inTurn[5];
  for (int32_t k = 0; k < 5; ++k) inTurn[k] = scan_text(text, k);
  // The algorithms agree with one another, so a scan that took another's
  // selector would not show: each set of figures is checked by itself too.
  EXPECT_GT(inTurn[0].searchCalls, 0u);
  EXPECT_GT(inTurn[0].matcherCalls, 0u);
  EXPECT_GT(inTurn[0].record.hits, 0);
  Outcome atOnce[5];
  on_threads(5, [&](int k) { atOnce[k] = scan_text(text, k); });
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    expect_same_outcome(atOnce[k], inTurn[k]);
    expect_same_outcome(atOnce[k], inTurn[0]);
  }
}

// A whole list searched by one search of its own: its buffer, its sets and
// the counters its scans add up.
Outcome search_list(const std::string& list, ScanPlace place) {
  PatternSet sets[4] = {};
  set_field(&sets[0].mask, "*");
  set_field(&sets[0].nested[0], "th");
  set_field(&sets[1].mask, "*e?t*");
  set_field(&sets[2].mask, "*a*");
  set_field(&sets[2].nested[0], "e");
  set_field(&sets[2].nested[1], "s");
  char* buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  Outcome f;
  const SearchSink sink = recording_sink(&f.record);
  EngineSettings settings;
  settings.scanPlace = place;
  ScanCounters counters;
  f.status = search_file_list(list.data(), static_cast<int32_t>(list.size()), buffer, sets,
                              settings, &counters, nullptr, sink);
  take_counts(&f, counters);
  std::free(buffer);
  return f;
}

// Two lists at once, each scanning its files beside their decoding or in
// turn, give what each gives alone; the second list ends at a file that
// does not open.
TEST(TwoScans, TwoListsAtOnceAsInTurn) {
  const std::string dir = quorvendalis_test::make_temp_dir();
  std::string lists[2];
  for (int k = 0; k < 4; ++k) {
    const std::string text =
        word_lines(static_cast<size_t>(300000 + 100000 * k), static_cast<uint32_t>(11 + k));
    const std::string name = dir + "/f" + std::to_string(k);
    quorvendalis_test::write_file(name + ".gz", quorvendalis_test::gzip_bytes(text));
    quorvendalis_test::write_file(name + ".txt", text);
    lists[k % 2] += name + ".gz\n" + name + ".txt\n";
  }
  lists[1] += dir + "/missing\n" + dir + "/f0.txt\n";
  for (ScanPlace place : {kScanBeside, kScanInTurn}) {
    SCOPED_TRACE(place);
    const Outcome alone[2] = {search_list(lists[0], kScanInTurn),
                              search_list(lists[1], kScanInTurn)};
    EXPECT_EQ(alone[0].status, kListSearched);
    EXPECT_EQ(alone[1].status, kListStopped);
    Outcome atOnce[2];
    on_threads(2, [&](int k) { atOnce[k] = search_list(lists[k], place); });
    expect_same_outcome(atOnce[0], alone[0]);
    expect_same_outcome(atOnce[1], alone[1]);
  }
}

}  // namespace
}  // namespace quorvendalis
