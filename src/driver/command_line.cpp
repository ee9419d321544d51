// SPDX-License-Identifier: Zlib
#include "command_line.h"

#include <cstdint>
#include <cstring>

#include "quorvendalis/run_state.h"

namespace quorvendalis {

namespace {

// -SA1 to -SA4 as a whole word gives 1 to 4, anything else 0.
int32_t search_option(const char* arg) {
  if (std::strncmp(arg, "-SA", 3) == 0 && arg[3] >= '1' && arg[3] <= '4' && arg[4] == '\0')
    return arg[3] - '0';
  return 0;
}

}  // namespace

CommandLine decide_mode(int argc, char** argv) {
  CommandLine line;
  if (argc >= 1 && argv[0] != nullptr) prog = argv[0];
  if (argc == 2) {
    // A lone argument is always the file list, even if it looks like an option.
    line.search = true;
    line.listName = argv[1];
    return line;
  }
  int i = 1;
  for (; i < argc; ++i) {
    int32_t algorithm = search_option(argv[i]);
    if (algorithm != 0)
      line.searchAlgorithm = algorithm;
    else if (!record_compressor_option(argv[i], &line.compressor))
      break;
  }
  if (line.searchAlgorithm != 0) {
    // The list is the second word wherever the search option stood.
    line.search = true;
    line.listName = argv[2];
    return line;
  }
  line.nameCount = i < argc ? argc - i : 0;
  line.names = argv + i;
  return line;
}

}  // namespace quorvendalis
