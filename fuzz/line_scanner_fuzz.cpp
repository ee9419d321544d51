// SPDX-License-Identifier: Zlib
// The line scanner over arbitrary bytes, against a model written from the
// scanning rules: the same hit lines on the console and in the hit file, the
// same count returned, and every run counter grown by what the model counts.
// The text lies in a block of its exact size, so a read at or past its end
// is a finding.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "output.h"
#include "quorvendalis/run_state.h"
#include "search.h"
#include "test_support.h"

namespace {

// The scan state of every call made here, its counters only ever added to.
quorvendalis::ScanState scanState;

using quorvendalis_fuzz::Capture;
using quorvendalis_fuzz::check;
using quorvendalis_fuzz::ExactBlock;

// Hits dumped so far in this process: the next hit number is one more.
uint64_t gHitsSoFar = 0;

struct Model {
  std::string console;
  std::string hitFile;
  int32_t hits = 0;
  uint64_t lines = 0;
  uint64_t exactCalls = 0;
  uint64_t maskCalls = 0;
  uint64_t occurrences = 0;  // of the first nested pattern in the whole text
};

bool holds(const std::string& line, const std::string& pattern, uint64_t* calls) {
  ++*calls;
  return quorvendalis_fuzz::reference_find(line, pattern) >= 0;
}

// One line as the scanner must treat it.
void model_line(const std::string& line, const std::string& mask,
                const std::vector<std::string>& nested, Model* m) {
  ++m->lines;
  if (line.size() > 960) return;
  for (const std::string& pattern : nested)
    if (!holds(line, pattern, &m->exactCalls)) return;
  if (mask != "*") {
    ++m->maskCalls;
    if (quorvendalis_test::wildcard_reference(mask, line) == 0) return;
  }
  if (line.find_first_of("<>") != std::string::npos) return;
  const uint64_t number = (gHitsSoFar + static_cast<uint64_t>(m->hits) + 1) % 1000000000u;
  char shown[16];
  std::snprintf(shown, sizeof shown, "%03u,%03u,%03u ", static_cast<unsigned>(number / 1000000),
                static_cast<unsigned>(number / 1000 % 1000), static_cast<unsigned>(number % 1000));
  m->console += shown + line + "\n";
  m->hitFile += line + "\n";
  ++m->hits;
}

// Lines start at 0 and after every line feed; the scan ends after the line
// whose line feed is one of the last two bytes. A final piece without a line
// feed counts as a line when it is the whole text or longer than one byte.
Model model_scan(const std::string& t, const std::string& mask,
                 const std::vector<std::string>& nested) {
  Model m;
  if (!nested.empty())
    for (size_t p = t.find(nested[0]); p != std::string::npos; p = t.find(nested[0], p + 1))
      ++m.occurrences;
  const size_t n = t.size();
  size_t start = 0;
  while (n > 0) {
    const size_t lf = t.find('\n', start);
    if (lf == std::string::npos) {
      model_line(t.substr(start), mask, nested, &m);
      break;
    }
    model_line(t.substr(start, lf - start), mask, nested, &m);
    if (lf + 2 >= n) break;
    start = lf + 1;
  }
  return m;
}

// The input's fields up to the next line feed; false at the input's end.
bool next_field(const uint8_t* data, size_t size, size_t* at, std::string* field) {
  if (*at >= size) return false;
  const void* lf = std::memchr(data + *at, '\n', size - *at);
  const size_t end =
      lf != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) : size;
  field->assign(reinterpret_cast<const char*>(data + *at), end - *at);
  *at = end + (lf != nullptr ? 1 : 0);
  return lf != nullptr;
}

}  // namespace

// Input: a control byte, then the mask, nested patterns 1 to 3 and the text,
// the fields ended by line feeds as pattern entry ends its answers. Bits 0-1
// of the control byte give how many nested patterns are read (an empty one
// ends them early, as in pattern entry), bits 2-4 the search algorithm. A
// mask is cut at a NUL, as the scanner takes it as a string; answers longer
// than a pattern field are cut to 256 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  size_t at = 1;
  std::string mask;
  if (!next_field(data, size, &at, &mask)) return 0;
  mask = mask.substr(0, mask.find('\0')).substr(0, 256);
  if (mask.empty()) return 0;
  std::vector<std::string> nested;
  for (int k = 0; k < (control & 3); ++k) {
    std::string pattern;
    if (!next_field(data, size, &at, &pattern) || pattern.empty()) break;
    nested.push_back(pattern.substr(0, 256));
  }
  const std::string text(reinterpret_cast<const char*>(data + at), size - at);
  scanState.SearchAlgorithm = (control >> 2) & 7;

  const ExactBlock t(text), maskBlock(mask + '\0');
  std::vector<const ExactBlock*> blocks;
  for (const std::string& pattern : nested) blocks.push_back(new ExactBlock(pattern));
  const char* p[3] = {"", "", ""};
  int32_t len[3] = {0, 0, 0};
  for (size_t k = 0; k < blocks.size(); ++k) {
    p[k] = blocks[k]->data();
    len[k] = blocks[k]->size();
  }

  // The scan of the whole text, the scan of a reader that follows the text's
  // decoding, told it in pieces of step bytes, and the scans of the lines
  // that start in each piece of step bytes, one after another: each must be
  // the model's.
  const int32_t step = 1 + (control >> 5) * 37;
  for (const int way : {0, 1, 2}) {
    const uint64_t lines = scanState.counters.TotalLinesENC;
    const uint64_t exactCalls = scanState.counters.SearchAlgorithm_invocations_global_counter;
    const uint64_t maskCalls = scanState.counters.VIVA_Zentavik_invocations_global_counter;
    const uint64_t karpRabin = scanState.counters.Karp_RabinGLOBALhits;
    const uint64_t horspool = scanState.counters.HorspoolGLOBALhits;
    int32_t hits = 0;
    std::string console, hitFile;
    char* buffer = nullptr;
    size_t bufferSize = 0;
    FILE* hitStream = open_memstream(&buffer, &bufferSize);
    check(hitStream != nullptr, "open_memstream");
    {
      Capture out(&stdout);
      static quorvendalis::HitFile hitLines;
      quorvendalis::start_hit_file(&hitLines, hitStream);
      static quorvendalis::NumberedHits numbered{&hitLines, 0};
      const quorvendalis::HitSink sink = quorvendalis::numbered_hits(&numbered);
      if (way == 0) {
        hits = quorvendalis::Zentavik(&scanState, t.data(), maskBlock.data(), t.size(), sink, p[0],
                                      len[0], p[1], len[1], p[2], len[2]);
      } else if (way == 2) {
        for (int32_t from = 0; from == 0 || from < t.size(); from += step) {
          const int32_t to = from + step;
          quorvendalis::LineScan scan;
          quorvendalis::start_line_scan(&scan, t.data(), maskBlock.data(), p[0], len[0], p[1],
                                        len[1], p[2], len[2]);
          quorvendalis::narrow_line_scan(&scan, from, to);
          quorvendalis::begin_mask_plan(&scanState, maskBlock.data(), scan.maskLen);
          if (len[0] != 0)
            quorvendalis::benchmark_piece(&scanState, t.data(), from, to < t.size() ? to : t.size(),
                                          p[0], len[0], quorvendalis::clock_reading);
          quorvendalis::scan_lines(&scan, &scanState, t.size(), true, INT32_MAX, sink);
          quorvendalis::end_mask_plan(&scanState);
          hits += scan.hits;
        }
      } else {
        quorvendalis::LineScan scan;
        quorvendalis::start_line_scan(&scan, t.data(), maskBlock.data(), p[0], len[0], p[1], len[1],
                                      p[2], len[2]);
        quorvendalis::begin_mask_plan(&scanState, maskBlock.data(), scan.maskLen);
        int32_t known = 0;
        for (;;) {
          const int32_t next = known + step < t.size() ? known + step : t.size();
          if (len[0] != 0)
            quorvendalis::benchmark_piece(&scanState, t.data(), known, next, p[0], len[0],
                                          quorvendalis::clock_reading);
          known = next;
          quorvendalis::scan_lines(&scan, &scanState, known, known == t.size(), INT32_MAX, sink);
          if (known == t.size()) break;
        }
        quorvendalis::end_mask_plan(&scanState);
        hits = scan.hits;
      }
      check(quorvendalis::flush_hit_file(&hitLines), "hit file written");
      console = out.text();
    }
    std::fclose(hitStream);
    hitFile.assign(buffer, bufferSize);
    std::free(buffer);

    const Model m = model_scan(text, mask, nested);
    check(hits == m.hits, "hit count returned");
    check(console == m.console, "hit lines on the console");
    check(hitFile == m.hitFile, "hit lines in the hit file");
    check(scanState.counters.TotalLinesENC - lines == m.lines, "lines counted");
    check(
        scanState.counters.SearchAlgorithm_invocations_global_counter - exactCalls == m.exactCalls,
        "exact searches counted");
    check(scanState.counters.VIVA_Zentavik_invocations_global_counter - maskCalls == m.maskCalls,
          "mask matches counted");
    check(scanState.counters.Karp_RabinGLOBALhits - karpRabin == m.occurrences,
          "Karp-Rabin benchmark count");
    check(scanState.counters.HorspoolGLOBALhits - horspool == m.occurrences,
          "Horspool benchmark count");
    gHitsSoFar += static_cast<uint64_t>(m.hits);
  }
  for (const ExactBlock* b : blocks) delete b;

  return 0;
}
