// SPDX-License-Identifier: Zlib
// A ring of slots written out in order by a thread of their own. The thread
// starts with every signal blocked, so an interrupt always runs on the thread
// that fills the slots; each of its writes is bracketed by a state that the
// interrupt waits on, so that it takes over between two writes and never
// writes a byte twice.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include "output.h"
#include "threads.h"

namespace quorvendalis {

namespace {

enum WriterState { kIdle, kWriting, kStopped };

char* slot(const WriteBehind* w, uint32_t k) {
  return w->block + static_cast<size_t>(k % kWriteBehindSlots) * kWriteBehindSlotSize;
}

// An interrupt has taken over: it writes the rest and ends the process.
[[noreturn]] void stay_stopped() {
  for (;;) pause();
}

// One write of the rest of slot k, or the slot given up after a failure;
// true once the slot is done.
bool write_some(WriteBehind* w, uint32_t k) {
  int idle = kIdle;
  if (!w->state.compare_exchange_strong(idle, kWriting, std::memory_order_acq_rel)) stay_stopped();
  const size_t size = w->sizes[k % kWriteBehindSlots];
  size_t at = w->done.load(std::memory_order_relaxed);
  if (at < size && !w->failed.load(std::memory_order_relaxed)) {
    const ssize_t wrote = write(w->fd, slot(w, k) + at, size - at);
    if (wrote > 0)
      at += static_cast<size_t>(wrote);
    else if (wrote == 0 || errno != EINTR)
      w->failed.store(true, std::memory_order_relaxed);
    w->done.store(at, std::memory_order_relaxed);
  }
  const bool over = at >= size || w->failed.load(std::memory_order_relaxed);
  if (over) {
    w->done.store(0, std::memory_order_relaxed);
    w->written.store(k + 1, std::memory_order_release);
  }
  w->state.store(kIdle, std::memory_order_release);
  if (over) w->written.notify_all();
  return over;
}

void* write_slots(void* arg) {
  auto* w = static_cast<WriteBehind*>(arg);
  for (uint32_t k = w->written.load(std::memory_order_relaxed);; ++k) {
    w->handed.wait(k, std::memory_order_acquire);
    if (w->quit.load(std::memory_order_acquire)) return nullptr;
    while (!write_some(w, k)) {
    }
  }
}

}  // namespace

bool start_write_behind(WriteBehind* w, int fd) {
  w->block = static_cast<char*>(std::malloc(kWriteBehindSlots * kWriteBehindSlotSize));
  if (w->block == nullptr) return false;
  w->fd = fd;
  w->handed.store(0, std::memory_order_relaxed);
  w->written.store(0, std::memory_order_relaxed);
  w->done.store(0, std::memory_order_relaxed);
  w->state.store(kIdle, std::memory_order_relaxed);
  w->failed.store(false, std::memory_order_relaxed);
  w->quit.store(false, std::memory_order_relaxed);
  const bool started = start_helper_thread(&w->thread, write_slots, w);
  if (!started) {
    std::free(w->block);
    w->block = nullptr;
  }
  return started;
}

char* filling_slot(const WriteBehind* w) {
  return slot(w, w->handed.load(std::memory_order_relaxed));
}

void wait_for_free_slot(WriteBehind* w) {
  const uint32_t handed = w->handed.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t written = w->written.load(std::memory_order_acquire);
    if (handed - written <= kWriteBehindSlots - 2) return;
    w->written.wait(written, std::memory_order_acquire);
  }
}

char* hand_over_slot(WriteBehind* w, size_t size) {
  const uint32_t handed = w->handed.load(std::memory_order_relaxed);
  w->sizes[handed % kWriteBehindSlots] = size;
  w->handed.store(handed + 1, std::memory_order_release);
  w->handed.notify_one();
  return slot(w, handed + 1);
}

bool write_behind_in_place(WriteBehind* w, const char* bytes, size_t size) {
  const uint32_t handed = w->handed.load(std::memory_order_relaxed);
  if (w->written.load(std::memory_order_acquire) != handed) return false;
  while (size > 0 && !w->failed.load(std::memory_order_relaxed)) {
    const ssize_t wrote = write(w->fd, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      w->failed.store(true, std::memory_order_relaxed);
      break;
    }
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool drain_write_behind(WriteBehind* w) {
  const uint32_t handed = w->handed.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t written = w->written.load(std::memory_order_acquire);
    if (written == handed) break;
    w->written.wait(written, std::memory_order_acquire);
  }
  return !w->failed.load(std::memory_order_acquire);
}

void end_write_behind(WriteBehind* w) {
  drain_write_behind(w);
  // The thread wakes to a slot that is not there and finds it is to end.
  w->quit.store(true, std::memory_order_release);
  w->handed.fetch_add(1, std::memory_order_release);
  w->handed.notify_one();
  pthread_join(w->thread, nullptr);
  std::free(w->block);
  w->block = nullptr;
}

bool write_out_behind(WriteBehind* w) {
  for (;;) {
    int idle = kIdle;
    if (w->state.compare_exchange_strong(idle, kStopped, std::memory_order_acq_rel)) break;
    // Written out already: only what came after is left.
    if (idle == kStopped) return true;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  const uint32_t handed = w->handed.load(std::memory_order_relaxed);
  size_t at = w->done.load(std::memory_order_relaxed);
  for (uint32_t k = w->written.load(std::memory_order_acquire); k != handed; ++k, at = 0) {
    const char* p = slot(w, k) + at;
    if (w->failed.load(std::memory_order_relaxed)) return false;
    size_t left = w->sizes[k % kWriteBehindSlots] - at;
    while (left > 0) {
      const ssize_t wrote = write(w->fd, p, left);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return false;
      p += wrote;
      left -= static_cast<size_t>(wrote);
    }
  }
  return true;
}

}  // namespace quorvendalis
