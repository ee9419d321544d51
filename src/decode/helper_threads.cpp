// SPDX-License-Identifier: Zlib
// The stream check's helper thread. On a large file the check runs on a
// thread of its own, so that its walk costs no wall time, and only ever
// tells the inflater how much text it vouches for.
#include <pthread.h>

#include "decode.h"
#include "fast_path.h"
#include "threads.h"

namespace quorvendalis {

namespace {

// Walks the next piece and tells what it came to; false once the walk is
// over, the whole file passed or refused.
bool check_next_piece(Checker* c, int32_t* held) {
  Feed* f = &c->feed;
  bool refused = !next_piece(f, *held);
  if (!refused) {
    const int32_t n = feed_length(f);
    const int32_t taken = gzip_check_walk(&c->check, feed_data(f), n, f->last);
    refused = taken < 0 || c->check.output > c->capacity || (f->last && taken != n);
    *held = n - taken;
    if (!f->last && *held > kCarrySize) refused = true;
  }
  const bool over = refused || f->last;
  Vouched* v = c->vouched;
  {
    std::lock_guard<std::mutex> hold(v->lock);
    ++v->pieces;
    v->output = c->check.output;
    if (over) v->state = refused ? kRefused : kPassed;
  }
  v->changed.notify_one();
  return !over;
}

void* check_whole_file(void* arg) {
  Checker* c = static_cast<Checker*>(arg);
  int32_t held = 0;
  while (check_next_piece(c, &held)) {
    std::lock_guard<std::mutex> hold(c->vouched->lock);
    if (c->vouched->stop) break;
  }
  return nullptr;
}

}  // namespace

void start_check(FastPath* p, int fd, int32_t capacity, bool beside) {
  Vouched* v = &p->vouched;
  v->pieces = 0;
  v->output = 0;
  v->state = kWalking;
  v->stop = false;
  Checker* c = &p->checker;
  feed_start(&c->feed, fd);
  gzip_check_start(&c->check);
  c->capacity = capacity;
  c->vouched = v;
  p->checksBeside = beside && start_helper_thread(&p->checking, check_whole_file, c);
}

// Done in turn, the check walks each piece just before ISA-L inflates it.
void check_in_turn(FastPath* p, int32_t* held) {
  if (!p->checksBeside && p->vouched.state == kWalking) check_next_piece(&p->checker, held);
}

int64_t wait_for_check(Vouched* v, int64_t pieces) {
  std::unique_lock<std::mutex> hold(v->lock);
  v->changed.wait(hold, [&] { return v->pieces > pieces || v->state != kWalking; });
  return v->state == kRefused ? -1 : v->output;
}

void stop_check(FastPath* p) {
  if (!p->checksBeside) return;
  {
    std::lock_guard<std::mutex> hold(p->vouched.lock);
    p->vouched.stop = true;
  }
  pthread_join(p->checking, nullptr);
  p->checksBeside = false;
}

}  // namespace quorvendalis
