// Placeholder until the compressor lands.
#include "compressor.h"
namespace quorvendalis {
int run_compressor(CompressorOptions, int, char**) { return 0; }
}  // namespace quorvendalis
