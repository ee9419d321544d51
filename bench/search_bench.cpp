// SPDX-License-Identifier: Zlib
// The five exact searches on every line of the text, the two whole-buffer
// counts, and the line scanner as a search run drives it, on generated log
// lines or on the text of the file that QUORVENDALIS_BENCH_TEXT names.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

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

// Indexed by the benchmark arguments, so the upper bounds in line_search_args and in the
// DenseRange calls must follow its length. "timeout" and "ms" occur in the generated text;
// "connection refused" does not, because "refused" is not among its words, so that pattern times a
// search that always misses.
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
  // The order in Args fixes the meaning of range(0) and range(1): five selectors times three
  // patterns give 15 runs.
  for (int64_t pat = 0; pat < 3; ++pat)
    for (int64_t selector = 0; selector <= 4; ++selector) b->Args({selector, pat});
}
BENCHMARK(BM_LineSearch)
    ->Apply(line_search_args)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

using Count = uint64_t (*)(const char*, int32_t, const char*, int32_t);

// The counting function is a template argument, so each one gets its own instantiation. The text
// is passed as one block, line feeds included, and the time is divided by that full size, whereas
// BM_LineSearch divides by lineBytes, which leaves them out.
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

// About 40 MB of lines shaped like C headers: a mean line of about 31
// bytes, one in eight empty, none over 120. Here each line's own fixed cost
// in the scanner weighs more than on the log lines.
const std::string& short_lines() {
  static const std::string text = [] {
    static const char* const kWords[] = {"int",     "const", "char", "struct", "unsigned", "void",
                                         "return",  "size",  "len",  "buf",    "flags",    "*",
                                         "=",       "0,",    "(",    ");",     "/*",       "*/",
                                         "#define", "if",    "the",  "of",     "timeout"};
    constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::mt19937 rng(31);
    auto draw = [&rng](uint32_t below) { return static_cast<uint32_t>(rng() % below); };
    std::string t;
    t.reserve(40 * 1000 * 1000 + 128);
    while (t.size() < 40 * 1000 * 1000) {
      if (draw(8) != 0) {
        t.append(2 * draw(4), ' ');
        const uint32_t words = 3 + draw(10);
        for (uint32_t w = 0; w < words; ++w) {
          if (w != 0) t += ' ';
          // The literal on about one line in five hundred.
          const uint32_t pick = draw(4000);
          t += kWords[pick == 0 ? kWordCount - 1 : pick % (kWordCount - 1)];
        }
      }
      t += '\n';
    }
    return t;
  }();
  return text;
}

// The whole scanner over text for one pattern set, console and hit file
// sent to /dev/null.
void scan_text(benchmark::State& state, const std::string& text, const char* mask,
               const char* nested) {
  const int32_t n = static_cast<int32_t>(text.size());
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
    hits = quorvendalis::Zentavik(&scanState, text.data(), mask, n,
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

void BM_ScanNestedOnly(benchmark::State& state) { scan_text(state, corpus().text, "*", "timeout"); }
BENCHMARK(BM_ScanNestedOnly)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

void BM_ScanMaskOnly(benchmark::State& state) { scan_text(state, corpus().text, "*timeout*", ""); }
BENCHMARK(BM_ScanMaskOnly)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

void BM_ScanNestedAndMask(benchmark::State& state) {
  scan_text(state, corpus().text, "*error*timeout*", "timeout");
}
BENCHMARK(BM_ScanNestedAndMask)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", quorvendalis_bench::smallest);

void count_hit(void* context, const quorvendalis::ScanHit&) { ++*static_cast<int64_t*>(context); }

// The line loop alone, as the engine drives it, over the short lines with
// the mask `*`: with the nested pattern `timeout`, and with one longer than
// every line, which Search_Algorithm refuses unread, so that what is left
// is each line's own fixed cost. Hits are only counted.
void BM_ScanShortLines(benchmark::State& state) {
  static const std::string kLonger(100, 'x');
  const std::string& text = short_lines();
  const std::string nested = state.range(0) == 0 ? "timeout" : kLonger;
  const int32_t n = static_cast<int32_t>(text.size());
  int64_t hits = 0;
  const quorvendalis::HitSink sink{&hits, count_hit};
  const uint64_t lines = scanState.counters.TotalLinesENC;
  const double start = quorvendalis_bench::cpu_ns();
  for (auto _ : state) {
    quorvendalis::LineScan s;
    quorvendalis::start_line_scan(&s, text.data(), "*", nested.c_str(),
                                  static_cast<int32_t>(nested.size()), "", 0, "", 0);
    quorvendalis::begin_mask_plan(&scanState, "*", 1);
    quorvendalis::scan_lines(&s, &scanState, n, true, INT32_MAX, sink);
    quorvendalis::end_mask_plan(&scanState);
  }
  const double ns = quorvendalis_bench::cpu_ns() - start;
  const double rounds = static_cast<double>(state.iterations());
  const double perRound = static_cast<double>(scanState.counters.TotalLinesENC - lines) / rounds;
  state.counters["lines"] = perRound;
  state.counters["ns_per_line"] = perRound > 0 ? ns / rounds / perRound : 0.0;
  state.counters["hits"] = static_cast<double>(hits) / rounds;
  report_ns_per_byte(state, n, ns);
}
BENCHMARK(BM_ScanShortLines)
    ->ArgName("longer")
    ->DenseRange(0, 1)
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
