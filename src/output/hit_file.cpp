// SPDX-License-Identifier: Zlib
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "output.h"

namespace quorvendalis {

const char* const kHitFileNames[4] = {
    "Quorvendalis.hits.pattern1.html", "Quorvendalis.hits.pattern2.html",
    "Quorvendalis.hits.pattern3.html", "Quorvendalis.hits.pattern4.html"};

sigset_t interrupt_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kInterruptSignals) sigaddset(&set, sig);
  return set;
}

namespace {

// The header is one line: nine pieces with nothing between them, then CRLF.
const char* const kHeaderPieces[] = {
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
    "<html><head><title>Quorvendalis Hits</title>",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
    "</head>",
    "<body ",
    // clang-format off
    "style=\"background-image: url(./Quorvendalis.gif); color: rgb(0, 200, 221); background-color: rgb(35, 35, 35);\"",
    // clang-format on
    "alink=\"#003366\" link=\"#006699\" vlink=\"#003366\">",
    "<font color=\"#7788AA\" face=\"Courier New, Courier, mono\">",
    "<pre>",
    "\r\n",
};

const char* const kFooterPieces[] = {"</pre>", "</font>", "</body>", "</html>"};

void block_interrupts(sigset_t* old) {
  const sigset_t interrupts = interrupt_signal_set();
  sigprocmask(SIG_BLOCK, &interrupts, old);
}

// The slot being filled goes to the writer thread, and the next one takes its
// place. An interrupt sees the one or the other, never the slot handed over
// and also still waiting in the buffer.
void hand_over(HitFile* f) {
  WriteBehind* w = f->behind;
  wait_for_free_slot(w);
  sigset_t old;
  block_interrupts(&old);
  f->buffer = hand_over_slot(w, f->used.load(std::memory_order_relaxed));
  f->used.store(0, std::memory_order_relaxed);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void append_pieces(HitFile* f, const char* const* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) append_hit_record(f, pieces[i], std::strlen(pieces[i]), false);
}

}  // namespace

// Only whole records enter the buffer, and used grows only once a record is
// complete in it, so an interrupt that reads used sees whole records alone.
void append_hit_record(HitFile* f, const char* bytes, size_t size, bool lineFeed) {
  const size_t total = size + (lineFeed ? 1 : 0);
  assert(total <= kHitFileBufferSize);
  size_t used = f->used.load(std::memory_order_relaxed);
  if (f->capacity - used < total) {
    if (f->behind != nullptr)
      hand_over(f);
    else
      flush_hit_file(f);
    used = 0;
  }
  std::memcpy(f->buffer + used, bytes, size);
  if (lineFeed) f->buffer[used + size] = '\n';
  f->used.store(used + total, std::memory_order_release);
}

void start_hit_file(HitFile* f, FILE* stream) {
  f->stream = stream;
  f->fd = fileno(stream);
  f->used.store(0, std::memory_order_relaxed);
  f->buffer = f->own;
  f->capacity = kHitFileBufferSize;
  f->behind = nullptr;
  f->lost = false;
}

HitFileOpen open_hit_file(const char* name, HitFile* f) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return kHitFileFailed;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return kHitFileFailed;
  }
  // Another run holding the lock is writing this file: leave it as it is.
  // A file system that cannot lock at all leaves the file unlocked.
  if (S_ISREG(st.st_mode)) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      close(fd);
      return kHitFileInUse;
    }
  }
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return kHitFileFailed;
  }
  start_hit_file(f, stream);
  return kHitFileOpened;
}

void write_hit_file_header(HitFile* f) {
  append_pieces(f, kHeaderPieces, sizeof kHeaderPieces / sizeof kHeaderPieces[0]);
}

// A file cut to nothing is written out by ext4 when it is closed, and the
// next run's cut waits for that write to the disk: the header goes over the
// old text instead and the file is cut behind it. The interrupts wait
// meanwhile, so that no handler leaves the old text behind the header.
bool head_hit_file(HitFile* f) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) return false;
  sigset_t old;
  block_interrupts(&old);
  write_hit_file_header(f);
  flush_hit_file(f);
  const off_t end = lseek(f->fd, 0, SEEK_CUR);
  const bool cut = !S_ISREG(st.st_mode) || (end >= 0 && ftruncate(f->fd, end) == 0);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return cut;
}

void write_hit_file_footer(HitFile* f) {
  append_pieces(f, kFooterPieces, sizeof kFooterPieces / sizeof kFooterPieces[0]);
}

static void take_numbered(void* context, const ScanHit& hit) {
  auto* hits = static_cast<NumberedHits*>(context);
  write_hit_line(stdout, nullptr, hits->file, ++hits->number, hit.line, hit.len, hit.hasLineFeed);
}

HitSink numbered_hits(NumberedHits* hits) { return HitSink{hits, take_numbered}; }

// An interrupt arriving while the records are handed over would not know how
// many of them reached the file, so it waits until they all have.
bool flush_hit_file(HitFile* f) {
  if (f->behind != nullptr) {
    const size_t used = f->used.load(std::memory_order_relaxed);
    // A few records with nothing else on the way, as each file of a long
    // list leaves them: the thread's round trip would cost more than the
    // write. An interrupt finds them either waiting or written.
    if (used > 0 && used <= kWriteInPlace) {
      sigset_t old;
      block_interrupts(&old);
      const bool wrote = write_behind_in_place(f->behind, f->buffer, used);
      if (wrote) f->used.store(0, std::memory_order_relaxed);
      sigprocmask(SIG_SETMASK, &old, nullptr);
      if (wrote) return drain_write_behind(f->behind);
    }
    if (f->used.load(std::memory_order_relaxed) > 0) hand_over(f);
    return drain_write_behind(f->behind);
  }
  sigset_t old;
  block_interrupts(&old);
  const size_t used = f->used.load(std::memory_order_relaxed);
  if (used > 0) std::fwrite(f->buffer, 1, used, f->stream);
  std::fflush(f->stream);
  f->used.store(0, std::memory_order_relaxed);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return std::ferror(f->stream) == 0 && !f->lost;
}

void write_out_hit_file(HitFile* f) {
  // What the writer thread was handed comes before the records waiting here.
  if (f->behind != nullptr && !write_out_behind(f->behind)) return;
  const char* p = f->buffer;
  size_t left = f->used.load(std::memory_order_acquire);
  while (f->fd >= 0 && left > 0) {
    const ssize_t wrote = write(f->fd, p, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    p += wrote;
    left -= static_cast<size_t>(wrote);
  }
  f->used.store(0, std::memory_order_relaxed);
}

bool write_hit_file_behind(HitFile* f, WriteBehind* w) {
  if (f->fd < 0 || !flush_hit_file(f) || !start_write_behind(w, f->fd)) return false;
  sigset_t old;
  block_interrupts(&old);
  f->buffer = filling_slot(w);
  f->capacity = kWriteBehindSlotSize;
  f->behind = w;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return true;
}

void end_hit_file_behind(HitFile* f) {
  WriteBehind* w = f->behind;
  if (w == nullptr) return;
  const bool failed = !drain_write_behind(w);
  sigset_t old;
  block_interrupts(&old);
  f->behind = nullptr;
  f->buffer = f->own;
  f->capacity = kHitFileBufferSize;
  f->used.store(0, std::memory_order_relaxed);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  end_write_behind(w);
  if (failed) f->lost = true;
}

}  // namespace quorvendalis
