// SPDX-License-Identifier: Zlib
#include <cstring>

#include "compressor.h"

namespace quorvendalis {

// The level and the strategy have fixed places in the mode string, so a later
// option simply overwrites an earlier one.
bool record_compressor_option(const char* arg, CompressorOptions* options) {
  if (std::strcmp(arg, "-d") == 0) {
    options->decompress = true;
  } else if (std::strcmp(arg, "-f") == 0) {
    options->mode[3] = 'f';
  } else if (std::strcmp(arg, "-h") == 0) {
    options->mode[3] = 'h';
  } else if (std::strcmp(arg, "-r") == 0) {
    options->mode[3] = 'R';
  } else if (arg[0] == '-' && arg[1] >= '1' && arg[1] <= '9' && arg[2] == '\0') {
    options->mode[2] = arg[1];
  } else {
    return false;
  }
  return true;
}

}  // namespace quorvendalis
