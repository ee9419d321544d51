// SPDX-License-Identifier: Zlib
// What each listed name weighs, for the plan of the shards: the text it
// decodes to, since a shard's time goes into decoding and scanning text, and
// gzip files of one size on disk may hold four times each other's text. A
// long list spends most of the front end's start in measuring its names, so
// they are measured on helper threads while the main thread opens the hit
// files and takes the answers; what they found is only ever read after the
// join.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "front_end.h"
#include "threads.h"

namespace quorvendalis {

namespace {

// What a listed file costs beyond its bytes, in bytes.
constexpr uint64_t kFileWeight = 4096;
// Names a thread claims at a time, and the fewest names worth a thread of
// their own: a thread costs about as much to start as a few dozen stats.
constexpr int kClaim = 32;
constexpr int kNamesPerThread = 128;

// The fewest bytes of a gzip file: its header and its trailer.
constexpr uint64_t kGzipFrame = 18;
// A file read whole for its signature and trailer at once.
constexpr uint64_t kWholeRead = 4096;
// Opening a file to read its ends costs three stats, and more on threads
// that share the descriptor table. A small file's text is a few dozen
// microseconds of a shard's work, and a long list is mostly such files: of
// those past the first names, one in kSampleEvery is read, and the others
// are taken to hold as much text for their size as the ones read, which over
// the many names of a shard is as close as reading each.
constexpr uint64_t kSmallFile = 16 * 1024;
constexpr int kReadAll = 64;
constexpr int kSampleEvery = 16;

// Weighs names[i] by a stat of its name, and a regular file by its text, and
// notes which file it is.
void measure_name(NameSizing* s, int i) {
  ListedName& entry = s->names[i];
  NameFile& file = s->files[i];
  char name[kMaxNameLen + 1];
  int32_t pos = 0;
  const int32_t len = next_listed_name(s->list + entry.begin, entry.end - entry.begin, &pos, name);
  entry.weight = kFileWeight;
  entry.disk = 0;
  entry.stream = false;
  file.unread = false;
  // A name with a NUL in it names no file: the run will not open it.
  if (std::memchr(name, '\0', static_cast<size_t>(len)) != nullptr) {
    file.state = kNoFile;
    return;
  }
  struct stat st;
  if (stat(name, &st) != 0) {
    file.state = kMissing;
    return;
  }
  if (S_ISREG(st.st_mode)) {
    entry.disk = static_cast<uint64_t>(st.st_size);
    entry.weight += entry.disk;
    // Only a regular file is opened: opening a FIFO would let its writer
    // go on. One that has become a FIFO since does not block the open, and
    // fails the reads.
    const bool read = entry.disk >= kSmallFile || i < kReadAll || i % kSampleEvery == 0;
    if (entry.disk >= kGzipFrame && !read) file.unread = true;
    if (entry.disk >= kGzipFrame && read) {
      const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (fd >= 0) {
        entry.weight = kFileWeight + text_weight(fd, entry.disk);
        close(fd);
      }
    }
  } else {
    entry.stream = true;
  }
  file.dev = st.st_dev;
  file.ino = st.st_ino;
  file.state = kFound;
}

// Measures claimed runs of names until none is left.
void measure_claimed(NameSizing* s) {
  for (;;) {
    const int first = s->next.fetch_add(kClaim, std::memory_order_relaxed);
    if (first >= s->count) return;
    const int end = first + kClaim < s->count ? first + kClaim : s->count;
    for (int i = first; i < end; ++i) measure_name(s, i);
  }
}

void* measure_names(void* arg) {
  measure_claimed(static_cast<NameSizing*>(arg));
  return nullptr;
}

// The small files left unread weigh their size times the text per byte of
// the small files that were read: never less than their size, nor more than
// the decode buffer.
void estimate_unread(NameSizing* s) {
  uint64_t text = 0;
  uint64_t disk = 0;
  for (int i = 0; i < s->count; ++i) {
    const ListedName& entry = s->names[i];
    if (s->files[i].state != kFound || s->files[i].unread || entry.stream ||
        entry.disk < kGzipFrame || entry.disk >= kSmallFile)
      continue;
    text += entry.weight - kFileWeight;
    disk += entry.disk;
  }
  const double perByte = disk > 0 ? static_cast<double>(text) / static_cast<double>(disk) : 1.0;
  for (int i = 0; i < s->count; ++i) {
    ListedName& entry = s->names[i];
    if (s->files[i].state != kFound || !s->files[i].unread) continue;
    const double estimate = std::min(static_cast<double>(entry.disk) * perByte + 0.5,
                                     static_cast<double>(kDecodeBufferSize));
    entry.weight = kFileWeight + static_cast<uint64_t>(estimate);
  }
}

}  // namespace

// A gzip file's trailer holds the length of its last member's text modulo
// 2^32, which is what the decoder reads too. For one member that is the text;
// several members, a damaged trailer or a text of 4 GiB or more make it too
// small or anything at all, and only a walk of the whole stream would tell.
// So the estimate is bounded on both sides: it is never below the size on
// disk, since the shard reads every byte of it, nor above the decode buffer,
// since a text that does not fit is refused once the buffer is full. A plain
// file weighs its size, within the same bound.
//
// A small file is read whole in one call, which costs no more than reading
// its signature; the names of a long list are mostly such files.
uint64_t text_weight(int fd, uint64_t diskSize) {
  const uint64_t most = static_cast<uint64_t>(kDecodeBufferSize);
  if (diskSize < kGzipFrame) return diskSize;
  unsigned char head[kWholeRead];
  const auto want = static_cast<size_t>(diskSize <= kWholeRead ? diskSize : 2);
  if (pread(fd, head, want, 0) != static_cast<ssize_t>(want) || head[0] != 0x1f || head[1] != 0x8b)
    return std::min(diskSize, most);
  const unsigned char* end = head + want - 4;
  const int64_t told = diskSize <= kWholeRead ? int64_t{end[0]} | int64_t{end[1]} << 8 |
                                                    int64_t{end[2]} << 16 | int64_t{end[3]} << 24
                                              : expected_text(fd, static_cast<int64_t>(diskSize));
  return std::min(std::max(static_cast<uint64_t>(told), diskSize), most);
}

uint64_t text_bytes(const ShardRange& range) {
  const uint64_t extra = range.files * kFileWeight;
  return range.weight > extra ? range.weight - extra : 0;
}

bool start_sizing(const char* list, int32_t size, int mostThreads, NameSizing* s) {
  s->list = list;
  s->size = size;
  s->count = 0;
  s->threadCount = 0;
  s->next.store(0, std::memory_order_relaxed);
  int capacity = 1024;
  s->names =
      static_cast<ListedName*>(std::malloc(sizeof(ListedName) * static_cast<size_t>(capacity)));
  if (s->names == nullptr) return false;
  char name[kMaxNameLen + 1];
  int32_t pos = 0;
  bool cut = false;
  for (;;) {
    const int32_t begin = pos;
    if (next_listed_name(list, size, &pos, name) == 0) break;
    if (s->count == capacity) {
      capacity *= 2;
      auto* grown = static_cast<ListedName*>(
          std::realloc(s->names, sizeof(ListedName) * static_cast<size_t>(capacity)));
      if (grown == nullptr) {
        cut = true;
        break;
      }
      s->names = grown;
    }
    ListedName& entry = s->names[s->count++];
    entry.begin = begin;
    entry.end = pos;
    entry.weight = 0;
    entry.disk = 0;
    entry.stream = false;
  }
  s->files = static_cast<NameFile*>(
      std::calloc(static_cast<size_t>(s->count > 0 ? s->count : 1), sizeof(NameFile)));
  if (s->files == nullptr || cut) {
    // The list did not fit: no names at all rather than some of them.
    std::free(s->names);
    std::free(s->files);
    s->names = nullptr;
    s->files = nullptr;
    return false;
  }
  int wanted = s->count / kNamesPerThread;
  if (wanted > mostThreads) wanted = mostThreads;
  if (wanted > kMostSizingThreads) wanted = kMostSizingThreads;
  // Each starts at once, and with every signal blocked: one started by
  // another would wait for that one to run first.
  while (s->threadCount < wanted &&
         start_helper_thread(&s->threads[s->threadCount], measure_names, s))
    ++s->threadCount;
  return true;
}

ListedName* finish_sizing(NameSizing* s, HitFile* const files[4], int* count, bool* ownHitFile) {
  *ownHitFile = false;
  if (s->names == nullptr) {
    *count = -1;
    return nullptr;
  }
  // What the threads have not claimed yet is measured here.
  measure_claimed(s);
  for (int t = 0; t < s->threadCount; ++t) pthread_join(s->threads[t], nullptr);
  s->threadCount = 0;
  struct stat hit[4];
  bool have[4];
  for (int n = 0; n < 4; ++n)
    have[n] = files != nullptr && files[n] != nullptr && fstat(files[n]->fd, &hit[n]) == 0;
  for (int i = 0; i < s->count; ++i) {
    // Set-up may have made the file since: a hit file that did not exist,
    // or one a link of the list points to.
    if (s->files[i].state == kMissing) measure_name(s, i);
    const NameFile& file = s->files[i];
    if (file.state != kFound) continue;
    for (int n = 0; n < 4; ++n)
      if (have[n] && hit[n].st_dev == file.dev && hit[n].st_ino == file.ino) *ownHitFile = true;
  }
  estimate_unread(s);
  std::free(s->files);
  s->files = nullptr;
  ListedName* names = s->names;
  s->names = nullptr;
  *count = s->count;
  return names;
}

ListedName* list_names(const char* list, int32_t size, HitFile* const files[4], int* count,
                       bool* ownHitFile) {
  NameSizing s;
  if (!start_sizing(list, size, 0, &s)) {
    *ownHitFile = false;
    *count = -1;
    return nullptr;
  }
  return finish_sizing(&s, files, count, ownHitFile);
}

}  // namespace quorvendalis
