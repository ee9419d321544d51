// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>

#include "output.h"
#include "report.h"

namespace quorvendalis {

// The line is redrawn in place: a carriage return first, and the rest of the
// old line cleared after it.
void print_progress(FILE* out, const ProgressFigures& p) {
  char files[kNumberBufferSize];
  char total[kNumberBufferSize];
  char done[kNumberBufferSize];
  char all[kNumberBufferSize];
  char rate[kNumberBufferSize];
  constexpr uint64_t kMiB = 1048576;
  const uint64_t perSecond =
      p.seconds > 0.0 ? static_cast<uint64_t>(static_cast<double>(p.bytesDone) / p.seconds) : 0;
  std::fprintf(
      out, "\r%s of %s files, %s of %s MiB, %s MiB/s", _ui64toaVORPcomma(p.filesDone, files, 10),
      _ui64toaVORPcomma(p.filesTotal, total, 10), _ui64toaVORPcomma(p.bytesDone / kMiB, done, 10),
      _ui64toaVORPcomma(p.bytesTotal / kMiB, all, 10),
      _ui64toaVORPcomma(perSecond / kMiB, rate, 10));
  if (perSecond > 0 && p.bytesTotal >= p.bytesDone)
    std::fprintf(out, ", %llu s left",
                 static_cast<unsigned long long>((p.bytesTotal - p.bytesDone) / perSecond));
  std::fprintf(out, "\033[K");
  std::fflush(out);
}

void clear_progress(FILE* out) {
  std::fprintf(out, "\r\033[K");
  std::fflush(out);
}

}  // namespace quorvendalis
