// SPDX-License-Identifier: Zlib
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "compressor.h"

namespace quorvendalis {

namespace {

// The output file of the job under way, until it is complete.
std::atomic<const char*> gPartialOutput{nullptr};

}  // namespace

void name_partial_output(const char* name) {
  // Only a regular file is the job's own output. A FIFO or a symbolic link
  // standing at the name (to /dev/null, say) is the user's and stays.
  struct stat st;
  if (name != nullptr && (lstat(name, &st) != 0 || !S_ISREG(st.st_mode))) name = nullptr;
  gPartialOutput.store(name, std::memory_order_release);
}

void remove_partial_output() {
  const char* name = gPartialOutput.load(std::memory_order_acquire);
  if (name != nullptr) unlink(name);
}

}  // namespace quorvendalis
