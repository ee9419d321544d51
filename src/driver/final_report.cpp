#include <cstdint>
#include <cstdio>
#include <ctime>

#include "driver.h"
#include "output.h"

namespace quorvendalis {

uint64_t clocks_figure(double clocks) {
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(clocks)));
}

namespace {

const char* grouped(uint64_t value, char* buffer) { return _ui64toaVORPcomma(value, buffer, 10); }

}  // namespace

int final_report(SearchRun* run, const RunTotals& totals) {
  int32_t timeEnd = static_cast<int32_t>(std::time(nullptr));
  char b[kNumberBufferSize];
  std::printf("\n");
  std::printf("Total Rough Upload and Decode time: %s clocks\n",
              grouped(clocks_figure(totals.clocksDecode), b));
  std::printf("Total Rough Search time: %s clocks\n",
              grouped(clocks_figure(totals.clocksSearch), b));
  std::printf("Total time: %d seconds\n", timeEnd - totals.timeStart);
  std::printf("Total Lines encountered: %s \n", grouped(TotalLinesENC, b));
  std::printf("Total Search(non-mask) function invocations: %s \n",
              grouped(SearchAlgorithm_invocations_global_counter, b));
  std::printf("Total Search(MASK i.e. wildcard) function invocations: %s \n",
              grouped(VIVA_Zentavik_invocations_global_counter, b));
  std::printf("Total Karp_Rabin(whole chunks, not lines) hits: %s \n",
              grouped(Karp_RabinGLOBALhits, b));
  std::printf("Total Karp_Rabin(whole chunks, not lines) time: %s clocks\n",
              grouped(clocks_figure(clocksG), b));
  // A non-zero total truncates to a non-zero divisor.
  if (clocksG != 0.0)
    std::printf("Total Karp_Rabin(whole chunks, not lines) performance: %sKB/clock\n",
                grouped(totals.TotalBytesDE / clocks_figure(clocksG) / 1024, b));
  std::printf("Total Boyer-Moore-Horspool(whole chunks, not lines) hits: %s \n",
              grouped(HorspoolGLOBALhits, b));
  std::printf("Total Boyer-Moore-Horspool(whole chunks, not lines) time: %s clocks\n",
              grouped(clocks_figure(clocksGH), b));
  if (clocksGH != 0.0)
    std::printf("Total Boyer-Moore-Horspool(whole chunks, not lines) performance: %sKB/clock\n",
                grouped(totals.TotalBytesDE / clocks_figure(clocksGH) / 1024, b));

  for (int n = 0; n < 4; ++n)
    if (totals.hadHitsPattern[n]) write_hit_file_footer(run->hitFiles[n]);

  // A hit file that lost writes (a full disk, say) must not end as a success.
  bool written = true;
  for (int n = 0; n < 4; ++n) {
    FILE* f = run->hitFiles[n];
    if (std::fflush(f) != 0 || std::ferror(f)) {
      std::printf("Quorvendalis: Can't write %s file.\n", kHitFileNames[n]);
      written = false;
    }
  }
  if (!written) return 1;
  std::printf("Quorvendalis: Done successfully.\n");
  return 0;
}

}  // namespace quorvendalis
