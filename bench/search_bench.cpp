// SPDX-License-Identifier: Zlib
// The five exact searches on every line of the text, the two whole-buffer
// counts, and the line scanner as a search run drives it, on generated log
// lines or on the text of the file that QUORVENDALIS_BENCH_TEXT names.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_lines.h"
#include "output.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace {

// The scan state of every call timed here.
quorvendalis::ScanState scanState;

using quorvendalis_bench::Lines;
using quorvendalis_bench::report_ns_per_byte;

// The text of the file that QUORVENDALIS_BENCH_TEXT names, cut into lines at
// its line feeds as the line scanner cuts them; an empty text when it cannot
// be read whole.
Lines read_lines(const char* path) {
  Lines lines;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return lines;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) lines.text.append(buffer, got);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed || lines.text.size() > INT32_MAX) return Lines{};
  size_t start = 0;
  while (start < lines.text.size()) {
    const size_t feed = lines.text.find('\n', start);
    const size_t end = feed == std::string::npos ? lines.text.size() : feed;
    lines.starts.push_back(static_cast<int32_t>(start));
    lines.lengths.push_back(static_cast<int32_t>(end - start));
    lines.lineBytes += static_cast<int64_t>(end - start);
    start = end + 1;
  }
  return lines;
}

// Real text from a file when QUORVENDALIS_BENCH_TEXT names one, else the
// generated log lines.
const Lines& corpus() {
  static const char* const path = std::getenv("QUORVENDALIS_BENCH_TEXT");
  if (path == nullptr || *path == '\0') return quorvendalis_bench::corpus();
  static const Lines lines = read_lines(path);
  return lines;
}

void describe_corpus() {
  const char* path = std::getenv("QUORVENDALIS_BENCH_TEXT");
  if (path == nullptr || *path == '\0') {
    quorvendalis_bench::describe_corpus();
    return;
  }
  const Lines& lines = corpus();
  char text[128];
  std::snprintf(text, sizeof text, "file of %zu bytes, %zu lines, mean line %.1f bytes",
                lines.text.size(), lines.starts.size(),
                lines.starts.empty() ? 0.0
                                     : static_cast<double>(lines.lineBytes) /
                                           static_cast<double>(lines.starts.size()));
  benchmark::AddCustomContext("corpus", text);
}

const char* const kPatterns[] = {"timeout", "connection refused", "ms"};

// Every line through Search_Algorithm with the selector in range(0), the
// pattern kPatterns[range(1)], as the line scanner calls it.
void BM_LineSearch(benchmark::State& state) {
  const Lines& lines = corpus();
  const char* pat = kPatterns[state.range(1)];
  const int32_t m = static_cast<int32_t>(std::strlen(pat));
  scanState.SearchAlgorithm = static_cast<int32_t>(state.range(0));
  const char* text = lines.text.data();
  const size_t count = lines.starts.size();
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state) {
    int64_t found = 0;
    for (size_t k = 0; k < count; ++k)
      found += quorvendalis::Search_Algorithm(&scanState, text + lines.starts[k], pat,
                                              lines.lengths[k], m) != -1;
    benchmark::DoNotOptimize(found);
  }
  const double ns = quorvendalis_bench::cpu_ns() - start;
  scanState.SearchAlgorithm = 0;
  report_ns_per_byte(state, lines.lineBytes, ns);
}

void line_search_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"selector", "pattern"});
  for (int64_t pat = 0; pat < 3; ++pat)
    for (int64_t selector = 0; selector <= 4; ++selector) b->Args({selector, pat});
}
BENCHMARK(BM_LineSearch)
    ->Apply(line_search_args)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

using Count = uint64_t (*)(const char*, int32_t, const char*, int32_t);

template <Count count>
void BM_WholeBuffer(benchmark::State& state) {
  const Lines& lines = corpus();
  const char* pat = kPatterns[state.range(0)];
  const int32_t m = static_cast<int32_t>(std::strlen(pat));
  const int32_t n = static_cast<int32_t>(lines.text.size());
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state) benchmark::DoNotOptimize(count(lines.text.data(), n, pat, m));
  report_ns_per_byte(state, n, quorvendalis_bench::cpu_ns() - start);
}
BENCHMARK_TEMPLATE(BM_WholeBuffer, quorvendalis::karp_rabin_count)
    ->ArgName("pattern")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);
BENCHMARK_TEMPLATE(BM_WholeBuffer, quorvendalis::horspool_count)
    ->ArgName("pattern")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

// The whole scanner over the text for one pattern set, console and hit file
// sent to /dev/null.
void scan_text(benchmark::State& state, const char* mask, const char* nested) {
  const Lines& lines = corpus();
  const int32_t n = static_cast<int32_t>(lines.text.size());
  FILE* hitFile = std::fopen("/dev/null", "wb");
  const int devNull = open("/dev/null", O_WRONLY);
  if (hitFile == nullptr || devNull < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  static quorvendalis::HitFile hitLines;
  quorvendalis::start_hit_file(&hitLines, hitFile);
  quorvendalis::NumberedHits numbered{&hitLines, 0};
  std::fflush(stdout);
  const int saved = dup(fileno(stdout));
  dup2(devNull, fileno(stdout));
  int32_t hits = 0;
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state)
    hits = quorvendalis::Zentavik(&scanState, lines.text.data(), mask, n,
                                  quorvendalis::numbered_hits(&numbered), nested,
                                  static_cast<int32_t>(std::strlen(nested)), "", 0, "", 0);
  std::fflush(stdout);
  const double ns = quorvendalis_bench::cpu_ns() - start;
  dup2(saved, fileno(stdout));
  close(saved);
  close(devNull);
  std::fclose(hitFile);
  state.counters["hits"] = hits;
  report_ns_per_byte(state, n, ns);
}

void BM_ScanNestedOnly(benchmark::State& state) { scan_text(state, "*", "timeout"); }
BENCHMARK(BM_ScanNestedOnly)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

void BM_ScanMaskOnly(benchmark::State& state) { scan_text(state, "*timeout*", ""); }
BENCHMARK(BM_ScanMaskOnly)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

void BM_ScanNestedAndMask(benchmark::State& state) {
  scan_text(state, "*error*timeout*", "timeout");
}
BENCHMARK(BM_ScanNestedAndMask)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  describe_corpus();
  if (corpus().text.empty()) {
    std::fprintf(stderr, "search_bench: no text to search\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
