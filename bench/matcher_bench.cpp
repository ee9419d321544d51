// SPDX-License-Identifier: Zlib
// The wildcard matcher on every line of the text, as the line scanner calls it
// for a pattern set with a mask and no nested pattern, the mask compiled once:
// typical masks and masks that make a naive recursion backtrack.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log_lines.h"
#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace {

// The scan state of every call timed here.
quorvendalis::ScanState scanState;

using quorvendalis_bench::corpus;
using quorvendalis_bench::Lines;
using quorvendalis_bench::report_ns_per_byte;

// Every line of the first `limit` lines (all when 0) through the matcher.
void match_lines(benchmark::State& state, const char* mask, size_t limit) {
  const Lines& lines = corpus();
  const int32_t maskLen = static_cast<int32_t>(std::strlen(mask));
  const char* text = lines.text.data();
  const size_t count = limit == 0 || limit > lines.starts.size() ? lines.starts.size() : limit;
  int64_t bytes = 0;
  for (size_t k = 0; k < count; ++k) bytes += lines.lengths[k];
  int64_t matched = 0;
  quorvendalis::begin_mask_plan(&scanState, mask, maskLen);
  // Only a matcher that keeps the rule is worth timing: the first lines are
  // held to the tests' reference first.
  for (size_t k = 0; k < count && k < 2000; ++k) {
    scanState.maskGLOBALlen = maskLen;
    scanState.nameGLOBALlen = lines.lengths[k];
    const std::string line(text + lines.starts[k], static_cast<size_t>(lines.lengths[k]));
    if (quorvendalis::EnhancedMaskTest_OrEmpty(scanState, mask, 0, text + lines.starts[k], 0) !=
        quorvendalis_test::wildcard_reference(mask, line)) {
      quorvendalis::end_mask_plan(&scanState);
      state.SkipWithError("the matcher disagrees with the reference");
      return;
    }
  }
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state) {
    matched = 0;
    for (size_t k = 0; k < count; ++k) {
      scanState.maskGLOBALlen = maskLen;
      scanState.nameGLOBALlen = lines.lengths[k];
      matched +=
          quorvendalis::EnhancedMaskTest_OrEmpty(scanState, mask, 0, text + lines.starts[k], 0);
    }
    benchmark::DoNotOptimize(matched);
  }
  const double ns = quorvendalis_bench::cpu_ns() - start;
  quorvendalis::end_mask_plan(&scanState);
  state.counters["matched"] = static_cast<double>(matched);
  report_ns_per_byte(state, bytes, ns);
}

// Masks of the common forms, which never need to backtrack far.
const char* const kTypical[] = {
    "*timeout*",       "2024-05-1*",      "*ms",           "*ms\r",
    "*error*timeout*", "*ERROR*timeout*", "*caf\xc3\xa9*", "*a*",
    "*in*ms*",         "*take? *it*",     "*.?",           "*worker-1?]*",
    "2024*INFO*",
};

void BM_MatchTypical(benchmark::State& state) {
  match_lines(state, kTypical[state.range(0)], 0);
  state.SetLabel(kTypical[state.range(0)]);
}
BENCHMARK(BM_MatchTypical)
    ->ArgName("mask")
    ->DenseRange(0, sizeof kTypical / sizeof kTypical[0] - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

// Many wildcards against lines that almost match: the recursion's worst case.
// Run on the first 100,000 lines only.
const char* const kAdversarial[] = {
    "*e*e*e*e*e*e*z",
    "*?*?*?*?*?*?*?*?*?*zq",
    "*o*o*o*o*o*o*o*o*o*o*o*o*",
    "????????????????????????????????????????????????????????????x",
};

void BM_MatchAdversarial(benchmark::State& state) {
  match_lines(state, kAdversarial[state.range(0)], 100000);
  state.SetLabel(kAdversarial[state.range(0)]);
}
BENCHMARK(BM_MatchAdversarial)
    ->ArgName("mask")
    ->DenseRange(0, sizeof kAdversarial / sizeof kAdversarial[0] - 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

// head, then piece `times` times, then tail.
std::string repeat(const char* piece, int times, const char* head = "", const char* tail = "") {
  std::string s = head;
  for (int k = 0; k < times; ++k) s += piece;
  s += tail;
  return s;
}

// Long masks with wildcards where any matcher that backtracks, or walks the
// mask positions one at a time, is slowest: against the longest line the
// scanner searches, of `a` or of `ab` repeated, where every mask nearly
// matches for a long stretch and then fails. The label names the mask as
// piece x count.
struct LongMask {
  const char* label;
  std::string mask;
};

const std::vector<LongMask>& long_masks() {
  static const std::vector<LongMask> masks = {
      {"?x63 b", repeat("?", 63, "", "b")},
      {"?x64 b", repeat("?", 64, "", "b")},
      {"?x200 b", repeat("?", 200, "", "b")},
      {"?x255 b", repeat("?", 255, "", "b")},
      {"*?x32 b", repeat("*?", 32, "", "b")},
      {"*?x120 b", repeat("*?", 120, "", "b")},
      {"a?x127 b*", repeat("a?", 127, "", "b*")},
      {"* a?x127 b", repeat("a?", 127, "*", "b")},
      {"*abx80 *c", repeat("*ab", 80, "", "*c")},
      {"?*a?bx51 c", repeat("?*a?b", 51, "", "c")},
      {"a?b?x63 *c", repeat("a?b?", 63, "", "*c")},
      {"*x255 b", repeat("*", 255, "", "b")},
      {"*a?x85 b", repeat("*a?", 85, "", "b")},
      // Beyond the set: one long piece between two stars, which no bound on
      // the piece's length shortens, with runs of one and of two `?`.
      {"* a?x126 b*c", repeat("a?", 126, "*", "b*c")},
      {"* a??x84 b*c", repeat("a??", 84, "*", "b*c")},
  };
  return masks;
}

// 2,000 lines of 960 bytes: range(1) 0 for `a` only, 1 for `ab` repeated.
void BM_MatchLongMask(benchmark::State& state) {
  const LongMask& mask = long_masks()[static_cast<size_t>(state.range(0))];
  const bool ab = state.range(1) != 0;
  constexpr int32_t kLineLen = quorvendalis::kMaxLineLen;
  constexpr int32_t kLines = 2000;
  const std::string text =
      repeat((ab ? repeat("ab", kLineLen / 2, "", "\n") : repeat("a", kLineLen, "", "\n")).c_str(),
             kLines);
  const int32_t maskLen = static_cast<int32_t>(mask.mask.size());
  int64_t matched = 0;
  quorvendalis::begin_mask_plan(&scanState, mask.mask.data(), maskLen);
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state) {
    matched = 0;
    for (int32_t k = 0; k < kLines; ++k) {
      scanState.maskGLOBALlen = maskLen;
      scanState.nameGLOBALlen = kLineLen;
      matched += quorvendalis::EnhancedMaskTest_OrEmpty(scanState, mask.mask.data(), 0,
                                                        text.data() + k * (kLineLen + 1), 0);
    }
    benchmark::DoNotOptimize(matched);
  }
  const double ns = quorvendalis_bench::cpu_ns() - start;
  quorvendalis::end_mask_plan(&scanState);
  state.counters["matched"] = static_cast<double>(matched);
  report_ns_per_byte(state, int64_t{kLines} * kLineLen, ns);
  state.SetLabel(std::string(mask.label) + (ab ? " on ab" : " on a"));
}
BENCHMARK(BM_MatchLongMask)
    ->ArgNames({"mask", "ab"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, static_cast<int64_t>(long_masks().size()) - 1, 1),
                   {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvendalis_bench::describe_corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
