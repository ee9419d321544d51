// SPDX-License-Identifier: Zlib
// The five exact searches against Brute_Force, and Brute_Force against the
// standard library, on any pattern and text; Search_Algorithm for every
// selector, with its counter grown by one per call.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "quorvendalis/run_state.h"
#include "search.h"

namespace {

// The scan state of every call made here, its counters only ever added to.
quorvendalis::ScanState scanState;

using quorvendalis_fuzz::check;
using quorvendalis_fuzz::ExactBlock;

using Search = int32_t (*)(const char*, const char*, int32_t, int32_t);

struct Algorithm {
  const char* name;
  Search search;
};

const Algorithm kAlgorithms[] = {
    {"HORSPOOL", quorvendalis::HORSPOOL},
    {"Quick_Boyer_Moore", quorvendalis::Quick_Boyer_Moore},
    {"SMITH_Boyer_Moore", quorvendalis::SMITH_Boyer_Moore},
    {"Karp_Rabin", quorvendalis::Karp_Rabin},
};

// Selectors 1 to 4 pick an algorithm; 0 and every other value pick HORSPOOL.
const int32_t kSelectors[] = {0, 1, 2, 3, 4, 5, -1, INT32_MIN};

}  // namespace

// Input: a control byte, the pattern length, the pattern, the text. Bit 0 of
// the control byte maps every byte to 0x00, 'a' or 0xFF, so that patterns
// and texts share many bytes; the length byte is taken modulo 64 unless bit 1
// is set.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = data[0];
  size_t m = (control & 2) != 0 ? data[1] : data[1] % 64u;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  if (m > rest.size()) m = rest.size();
  if ((control & 1) != 0) {
    static const char kNarrow[3] = {'\0', 'a', '\xff'};
    for (char& c : rest) c = kNarrow[static_cast<unsigned char>(c) % 3];
  }
  const ExactBlock x(rest.substr(0, m));
  const ExactBlock y(rest.substr(m));
  const std::string pattern(x.data(), static_cast<size_t>(x.size()));
  const std::string text(y.data(), static_cast<size_t>(y.size()));
  const int32_t want = quorvendalis_fuzz::reference_find(text, pattern);

  if (x.size() >= 1 && x.size() <= y.size()) {
    const int32_t brute = quorvendalis::Brute_Force(y.data(), x.data(), y.size(), x.size());
    check(brute == want, "Brute_Force finds the first occurrence");
    for (const Algorithm& a : kAlgorithms) {
      const int32_t got = a.search(y.data(), x.data(), y.size(), x.size());
      if (got != brute) {
        std::fprintf(stderr, "%s gives %d, Brute_Force %d\n", a.name, got, brute);
        check(false, "every algorithm agrees with Brute_Force");
      }
    }
  }

  // Through the selector every length is allowed: an empty pattern is found
  // at 0, a pattern longer than the text nowhere.
  const int32_t saved = scanState.SearchAlgorithm;
  for (int32_t selector : kSelectors) {
    scanState.SearchAlgorithm = selector;
    const uint64_t before = scanState.counters.SearchAlgorithm_invocations_global_counter;
    const int32_t got =
        quorvendalis::Search_Algorithm(&scanState, y.data(), x.data(), y.size(), x.size());
    check(scanState.counters.SearchAlgorithm_invocations_global_counter == before + 1,
          "one call counts one");
    check(got == want, "Search_Algorithm finds the first occurrence");
  }
  scanState.SearchAlgorithm = saved;
  return 0;
}
