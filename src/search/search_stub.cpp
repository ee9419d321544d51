// Placeholder until the engine lands.
#include "search.h"
namespace quorvendalis {
// Answers -1, no occurrence, even for an empty pattern, which the full search finds at 0.
int32_t Search_Algorithm(const char*, const char*, int32_t, int32_t) { return -1; }
void WholeChunks_Benchmark(const char*, int32_t, const char*, int32_t) {}
// 0 means no match, even for a mask of one star.
uint16_t EnhancedMaskTest_OrEmpty(const char*, int32_t, const char*, int32_t) { return 0; }
// Leaves the stream untouched and counts no hits.
int32_t Zentavik(const char*, const char*, int32_t, FILE*, const char*, int32_t,
                 const char*, int32_t, const char*, int32_t) { return 0; }
}  // namespace quorvendalis
