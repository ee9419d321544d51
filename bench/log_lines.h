// SPDX-License-Identifier: Zlib
// A seeded text of log and prose lines, about 100 MB with a mean line of
// about 98 bytes, shared by the search and matcher benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace quorvendalis_bench {

struct Lines {
  std::string text;
  std::vector<int32_t> starts;
  std::vector<int32_t> lengths;
  int64_t lineBytes = 0;  // bytes of all lines, line feeds left out
};

// Log lines (timestamp, level, thread, component, message) mixed with prose;
// "timeout" occurs in a few percent of the lines in several cases, one line
// in ten ends in a carriage return and some words carry UTF-8 letters.
inline Lines make_lines(size_t size) {
  static const char* const kLevels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
  static const char* const kParts[] = {"OrderService", "HttpClient", "PoolManager", "AuthFilter",
                                       "CacheLoader",  "Scheduler",  "MailRelay",   "Indexer"};
  static const char* const kWords[] = {"request",
                                       "completed",
                                       "in",
                                       "ms",
                                       "user",
                                       "session",
                                       "opened",
                                       "closed",
                                       "the",
                                       "of",
                                       "and",
                                       "to",
                                       "a",
                                       "for",
                                       "connection",
                                       "from",
                                       "server",
                                       "client",
                                       "retrying",
                                       "after",
                                       "attempt",
                                       "queue",
                                       "depth",
                                       "is",
                                       "now",
                                       "task",
                                       "finished",
                                       "with",
                                       "status",
                                       "ok",
                                       "reason",
                                       "taken",
                                       "by",
                                       "it",
                                       "was",
                                       "that",
                                       "caf\xc3\xa9",
                                       "na\xc3\xafve",
                                       "r\xc3\xa9sum\xc3\xa9",
                                       "stra\xc3\x9f"
                                       "e",
                                       "error",
                                       "Error",
                                       "failed",
                                       "reset",
                                       "written",
                                       "bytes",
                                       "record",
                                       "batch",
                                       "commit",
                                       "offset",
                                       "partition",
                                       "leader"};
  static const char* const kTimeouts[] = {"timeout", "Timeout", "TIMEOUT", "timeouts"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];

  std::mt19937 rng(98);
  // Draws in a fixed order, so the text is the same with every compiler.
  auto draw = [&rng](uint32_t below) { return static_cast<unsigned>(rng() % below); };
  Lines lines;
  lines.text.reserve(size + 256);
  char head[96];
  while (lines.text.size() < size) {
    const size_t start = lines.text.size();
    const bool log = draw(10) < 7;
    unsigned words;
    if (log) {
      const unsigned day = 1 + draw(28);
      const unsigned hour = draw(24);
      const unsigned minute = draw(60);
      const unsigned second = draw(60);
      const unsigned milli = draw(1000);
      const char* level = kLevels[draw(6)];
      const unsigned worker = draw(32);
      const char* part = kParts[draw(8)];
      std::snprintf(head, sizeof head, "2024-05-%02u %02u:%02u:%02u.%03u %s [worker-%u] %s: ", day,
                    hour, minute, second, milli, level, worker, part);
      lines.text += head;
      words = 3 + draw(10);
    } else {
      words = 6 + draw(21);
    }
    for (unsigned w = 0; w < words; ++w) {
      if (w != 0) lines.text += ' ';
      const unsigned pick = draw(1000);
      if (pick < 4) {
        lines.text += kTimeouts[pick];
      } else if (pick < 40) {
        lines.text += std::to_string(draw(100000));
      } else {
        lines.text += kWords[pick % kWordCount];
      }
    }
    if (!log) lines.text += '.';
    if (draw(10) == 0) lines.text += '\r';
    lines.starts.push_back(static_cast<int32_t>(start));
    lines.lengths.push_back(static_cast<int32_t>(lines.text.size() - start));
    lines.lineBytes += static_cast<int64_t>(lines.text.size() - start);
    lines.text += '\n';
  }
  return lines;
}

// One text for the whole benchmark process, made on first use.
inline const Lines& corpus() {
  static const Lines lines = make_lines(100 * 1000 * 1000);
  return lines;
}

// Makes the text before any timing starts and names it in the report's
// context; every benchmark main calls it before running.
inline void describe_corpus() {
  const Lines& lines = corpus();
  char text[128];
  std::snprintf(text, sizeof text, "%zu bytes, %zu lines, mean line %.1f bytes", lines.text.size(),
                lines.starts.size(),
                static_cast<double>(lines.lineBytes) / static_cast<double>(lines.starts.size()));
  benchmark::AddCustomContext("corpus", text);
}

// The fastest of the repetitions, the figure least disturbed by other load on
// the machine: run with --benchmark_repetitions=N.
inline double smallest(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// CPU time of this thread in nanoseconds, the clock the benchmark library
// times with by default.
inline double cpu_ns() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Reports nanoseconds per byte for `bytes` handled in each iteration, the
// iterations having taken `ns` in all; start the clock just before the
// benchmark loop.
inline void report_ns_per_byte(benchmark::State& state, int64_t bytes, double ns) {
  const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  state.counters["ns_per_byte"] = total > 0 ? ns / total : 0.0;
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
}

}  // namespace quorvendalis_bench
