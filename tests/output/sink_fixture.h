// SPDX-License-Identifier: Zlib
// The sink tests' fixtures: a search's reports as data, replayed to a sink
// in the order the search over a list keeps, and a console sink on temporary
// hit files with standard output captured.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "report.h"
#include "test_support.h"

namespace quorvendalis {
namespace sink_fixture {

// What a search reports for one file: its name, then per set the lines that
// are hits, each with whether a line feed follows it.
struct Hit {
  const char* text;
  bool lineFeed;
};
struct SetReport {
  int set;
  bool nested;
  std::vector<Hit> hits;
};
struct FileReport {
  const char* name;
  int32_t decoded;
  std::vector<SetReport> sets;
  bool cantOpen = false;
};

// Reports files to sink as the search over a list does, in its order.
inline void report(const std::vector<FileReport>& files, const SearchSink& sink) {
  for (const FileReport& f : files) {
    if (f.cantOpen) {
      sink.cant_open(sink.context, f.name);
      return;
    }
    sink.begin_file(sink.context, f.name);
    FileFigures figures;
    figures.sizeOnDisk = static_cast<uint64_t>(f.decoded) / 2;
    figures.decodedLength = f.decoded;
    sink.file_decoded(sink.context, figures);
    int64_t lineNumber = 0;
    for (const SetReport& s : f.sets) {
      sink.begin_set(sink.context, s.set);
      int64_t offset = 0;
      for (const Hit& h : s.hits) {
        // The line feed lies after the text, as in the decode buffer.
        const std::string text = std::string(h.text) + "\n";
        const ScanHit hit{text.data(), static_cast<int32_t>(std::strlen(h.text)), h.lineFeed,
                          ++lineNumber, offset};
        offset += static_cast<int64_t>(text.size());
        sink.hits.take(sink.hits.context, hit);
      }
      SetFigures figures2;
      figures2.set = s.set;
      figures2.nested = s.nested;
      figures2.hits = static_cast<int32_t>(s.hits.size());
      sink.end_set(sink.context, figures2);
    }
  }
}

// A console sink on temporary hit files and a JSON file, with the console
// captured.
struct Console {
  std::unique_ptr<HitFile> files[4];
  FILE* streams[4];
  FILE* json = std::tmpfile();
  RunTotals totals;
  ConsoleSink sink;
  quorvendalis_test::ConsoleCapture capture;

  Console() {
    for (int n = 0; n < 4; ++n) {
      files[n] = std::make_unique<HitFile>();
      streams[n] = std::tmpfile();
      start_hit_file(files[n].get(), streams[n]);
      sink.hitFiles[n] = files[n].get();
    }
    sink.totals = &totals;
    sink.json = json;
  }
  ~Console() {
    for (FILE* f : streams) std::fclose(f);
    std::fclose(json);
  }
  // The console, the four hit files and the JSON lines, in one text.
  std::string all() {
    for (auto& f : files) flush_hit_file(f.get());
    std::fflush(json);
    std::string out = capture.text();
    for (FILE* f : streams) {
      out.push_back('|');
      out.append(quorvendalis_test::stream_contents(f));
    }
    out.push_back('|');
    out.append(quorvendalis_test::stream_contents(json));
    return out;
  }
};

}  // namespace sink_fixture
}  // namespace quorvendalis
