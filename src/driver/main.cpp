#include "driver.h"

int main(int argc, char** argv) {
  quorvendalis::CommandLine line = quorvendalis::decide_mode(argc, argv);
  if (line.search) return quorvendalis::search_main(line.listName);
  return quorvendalis::run_compressor(line.compressor, line.nameCount, line.names);
}
