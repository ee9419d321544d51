// SPDX-License-Identifier: Zlib
// The page populator faults in the buffer's pages that the file's text will
// fill, ahead of ISA-L's writes: the kernel clears every fresh page, and on
// the inflater's way that clearing costs as much as a sixth of its time. It
// only asks the kernel for the pages and changes no byte of the buffer.
// The buffer keeps small pages: on a virtual machine that hands free memory
// back to its host, a fresh large page cost five times what its small pages
// did, and more with every process faulting at once, as shards do.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "decode.h"
#include "fast_path.h"
#include "threads.h"

namespace quorvendalis {

namespace {

// The buffer's pages are faulted in 2 MiB at a time, so that the helper
// stops soon after the file is over.
constexpr int64_t kPopulateStep = int64_t{2} << 20;

void* populate_buffer(void* arg) {
  Populator* p = static_cast<Populator*>(arg);
  const uintptr_t start = reinterpret_cast<uintptr_t>(p->buffer) & ~p->pageMask;
  const uintptr_t end = reinterpret_cast<uintptr_t>(p->buffer) + static_cast<uintptr_t>(p->length);
  for (uintptr_t at = start; at < end && !p->stop.load(std::memory_order_relaxed);) {
    const uintptr_t next = std::min(at + static_cast<uintptr_t>(kPopulateStep), end);
    // A kernel that does not know the request leaves the faults to ISA-L.
    if (madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0 &&
        errno == EINVAL)
      break;
    at = next;
  }
  return nullptr;
}

}  // namespace

void start_populating(FastPath* p, char* buffer, int64_t length) {
  Populator* pop = &p->populator;
  pop->buffer = buffer;
  pop->length = length;
  pop->pageMask = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) - 1;
  pop->stop = false;
  p->populates = length > 0 && start_helper_thread(&p->populating, populate_buffer, pop);
}

void stop_populating(FastPath* p) {
  if (!p->populates) return;
  p->populator.stop = true;
  pthread_join(p->populating, nullptr);
  p->populates = false;
}

int64_t expected_text(int fd, int64_t diskSize) {
  unsigned char size[4];
  if (diskSize < 18 || pread(fd, size, 4, diskSize - 4) != 4) return 0;
  return int64_t{size[0]} | int64_t{size[1]} << 8 | int64_t{size[2]} << 16 | int64_t{size[3]} << 24;
}

}  // namespace quorvendalis
