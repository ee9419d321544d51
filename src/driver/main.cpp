// SPDX-License-Identifier: Zlib
#include "command_line.h"
#include "compressor.h"
#include "driver.h"

// Runs the search or the compressor, as the command line selects, once the standard descriptors
// and signal handlers are in place; the mode's status becomes the exit status.
int main(int argc, char** argv) {
  if (!quorvendalis::keep_standard_streams_apart()) return 1;
  quorvendalis::handle_interrupts();
  quorvendalis::CommandLine line = quorvendalis::decide_mode(argc, argv);
  if (line.search) {
    quorvendalis::EngineSettings settings;
    settings.SearchAlgorithm = line.searchAlgorithm;
    return quorvendalis::search_main(line.listName, settings);
  }
  return quorvendalis::run_compressor(line.compressor, line.nameCount, line.names);
}
