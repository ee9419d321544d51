// The wildcard matcher on every line of the text, as the line scanner calls it
// for a pattern set with a mask and no nested pattern: typical masks and masks
// that make a naive recursion backtrack.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "log_lines.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace {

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
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state) {
    matched = 0;
    for (size_t k = 0; k < count; ++k) {
      quorvendalis::maskGLOBALlen = maskLen;
      quorvendalis::nameGLOBALlen = lines.lengths[k];
      matched += quorvendalis::EnhancedMaskTest_OrEmpty(mask, 0, text + lines.starts[k], 0);
    }
    benchmark::DoNotOptimize(matched);
  }
  const double ns = quorvendalis_bench::cpu_ns() - start;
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

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvendalis_bench::describe_corpus();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
