// SPDX-License-Identifier: Zlib
#include "front_end.h"

namespace quorvendalis {

int search_on_hosts(const FrontOptions&, const char*, SearchRun*, FILE*) {
  front_message("other hosts are not supported yet");
  return 1;
}

}  // namespace quorvendalis
