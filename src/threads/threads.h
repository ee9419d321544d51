// SPDX-License-Identifier: Zlib
// How a helper thread starts: every other room starts its threads here.
#pragma once

#include <pthread.h>

namespace quorvendalis {

// Whether the process may run on more than one processor, so that a helper
// thread can run beside it.
bool more_than_one_processor();

// How many processors the process may run on, at least 1.
int processors_available();

// Starts work(arg) on a thread of its own with every signal blocked; false
// if it cannot start.
bool start_helper_thread(pthread_t* thread, void* (*work)(void*), void* arg);

}  // namespace quorvendalis
