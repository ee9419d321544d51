// SPDX-License-Identifier: Zlib
// The command line: which mode runs, and with what.
#pragma once

#include "compressor.h"

namespace quorvendalis {

// What the command line selects. In search mode listName names the file
// list; in compressor mode names[0..nameCount) are the file names.
struct CommandLine {
  bool search = false;
  const char* listName = nullptr;
  int32_t searchAlgorithm = 0;  // 0 (Horspool), or 1 to 4 after -SA1 to -SA4
  CompressorOptions compressor;
  int nameCount = 0;
  char** names = nullptr;
};

// Reads the command line and sets prog.
CommandLine decide_mode(int argc, char** argv);

}  // namespace quorvendalis
