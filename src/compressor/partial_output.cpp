// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <atomic>

#include "compressor.h"

namespace quorvendalis {

namespace {

// The output file of the job under way, until it is complete.
std::atomic<const char*> gPartialOutput{nullptr};

}  // namespace

void name_partial_output(const char* name) {
  gPartialOutput.store(name, std::memory_order_release);
}

void remove_partial_output() {
  const char* name = gPartialOutput.load(std::memory_order_acquire);
  if (name != nullptr) unlink(name);
}

}  // namespace quorvendalis
