// SPDX-License-Identifier: Zlib
// A helper blocks every signal, so that the run's signal handling only ever
// runs on the thread that owns the output.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "threads.h"

namespace quorvendalis {

bool more_than_one_processor() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

int processors_available() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

bool start_helper_thread(pthread_t* thread, void* (*work)(void*), void* arg) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const bool started = pthread_create(thread, nullptr, work, arg) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

}  // namespace quorvendalis
