// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <atomic>
#include <csignal>

#include "compressor.h"
#include "driver.h"
#include "output.h"

namespace quorvendalis {

namespace {

// The run's four hit files, once set-up has them.
std::atomic<HitFile*> gHitFiles{nullptr};

// What else an interrupt stops, such as a front end's helper processes.
std::atomic<void (*)()> gStop{nullptr};

// The signal's default action again; async-signal-safe.
void fall_back(int sig) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
}

// Only async-signal-safe calls from here on. The hit files get the whole
// records still waiting in their buffers and nothing else; a compressor job
// under way loses its temporary output file. Then the signal's default action
// ends the process, so that the caller sees which signal ended it.
void on_interrupt(int sig) {
  void (*stop)() = gStop.load(std::memory_order_acquire);
  if (stop != nullptr) stop();
  HitFile* files = gHitFiles.load(std::memory_order_acquire);
  if (files != nullptr)
    for (int n = 0; n < 4; ++n) write_out_hit_file(&files[n]);
  remove_partial_output();
  fall_back(sig);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  sigprocmask(SIG_UNBLOCK, &just, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void handle_interrupts() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  // One interrupt at a time: a second one waits until the first has ended
  // the process.
  action.sa_mask = interrupt_signal_set();
  for (int sig : kInterruptSignals) {
    struct sigaction old;
    // A signal ignored by whoever started the run (nohup, say) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void write_out_on_interrupt(HitFile files[4]) { gHitFiles.store(files, std::memory_order_release); }

void let_go_of_interrupts() {
  for (int sig : kInterruptSignals) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) fall_back(sig);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void stop_on_interrupt(void (*stop)()) { gStop.store(stop, std::memory_order_release); }

void hold_back_interrupts() {
  const sigset_t set = interrupt_signal_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace quorvendalis
