// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "compressor.h"

namespace quorvendalis {

namespace {

// The temporary output of the job under way, until it is renamed or removed.
std::atomic<const char*> gPartialOutput{nullptr};

}  // namespace

int make_partial_output(char* tmpl) {
  // Every signal waits while the file is made and named, so that an interrupt
  // finds it either not yet made or named for removal.
  sigset_t all, before;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &before);
  const int fd = mkostemp(tmpl, O_CLOEXEC);
  if (fd >= 0) gPartialOutput.store(tmpl, std::memory_order_release);
  const int err = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return fd;
}

void forget_partial_output() { gPartialOutput.store(nullptr, std::memory_order_release); }

void remove_partial_output() {
  const char* name = gPartialOutput.load(std::memory_order_acquire);
  if (name != nullptr) unlink(name);
}

}  // namespace quorvendalis
