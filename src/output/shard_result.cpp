// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "report.h"

namespace quorvendalis {

namespace {

// The file opens with this text and the version, so that a file of another
// kind or version is told apart before any record is read.
constexpr char kMagic[] = "Quorvendalis shard result\n";
constexpr size_t kMagicLen = sizeof kMagic - 1;

// Each record is its kind, one byte, then its fields in the byte order of the
// machine (a result goes back only to a host that runs the same version);
// a string is its length with its NUL, then its bytes and the NUL.
enum RecordKind : char {
  kBeginFile = 'F',
  kFileDecoded = 'D',
  kBeginSet = 'S',
  kHit = 'H',
  kEndSet = 'E',
  kCantOpen = 'O',
  kCantDecode = 'C',
  kEnd = 'T',
  kFailed = 'X',
};

// The largest record: a hit line, or two strings of a decode failure.
constexpr size_t kMaxRecord = sizeof ShardResultReader::fileName;

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t wrote = write(fd, p, n);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    p += wrote;
    n -= static_cast<size_t>(wrote);
  }
  return true;
}

void write_out(ShardResultWriter* w) {
  if (w->used > 0 && !w->failed && !write_all(w->fd, w->buffer, w->used)) w->failed = true;
  w->used = 0;
  if (w->notify >= 0) {
    // A full pipe already wakes the reader; the byte is not needed then.
    const char byte = 0;
    if (write(w->notify, &byte, 1) < 0) return;
  }
}

// Room for a record of up to size bytes, whole in the buffer.
char* room(ShardResultWriter* w, size_t size) {
  if (kShardResultBufferSize - w->used < size) write_out(w);
  return w->buffer + w->used;
}

template <typename T>
char* put(char* p, T value) {
  std::memcpy(p, &value, sizeof value);
  return p + sizeof value;
}

char* put_string(char* p, const char* s, size_t n) {
  p = put(p, static_cast<uint32_t>(n + 1));
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p + n + 1;
}

size_t bounded_len(const char* s) { return strnlen(s, kMaxRecord / 2 - 16); }

void end_record(ShardResultWriter* w, const char* end) {
  w->used = static_cast<size_t>(end - w->buffer);
}

ShardResultWriter* of(void* context) { return static_cast<ShardResultWriter*>(context); }

// A new file is a boundary the reader may wait at: what came before goes out
// once there is a good deal of it.
void w_begin_file(void* context, const char* name) {
  ShardResultWriter* w = of(context);
  if (w->used >= kShardResultBufferSize / 4) write_out(w);
  const size_t n = bounded_len(name);
  char* p = room(w, n + 8);
  p = put(p, kBeginFile);
  end_record(w, put_string(p, name, n));
}

void w_file_decoded(void* context, const FileFigures& file) {
  ShardResultWriter* w = of(context);
  char* p = room(w, 32);
  p = put(p, kFileDecoded);
  p = put(p, file.sizeOnDisk);
  p = put(p, file.decodedLength);
  end_record(w, put(p, file.clocksDecode));
}

void w_begin_set(void* context, int set) {
  ShardResultWriter* w = of(context);
  char* p = room(w, 8);
  p = put(p, kBeginSet);
  end_record(w, put(p, static_cast<int32_t>(set)));
}

void w_hit(void* context, const ScanHit& hit) {
  ShardResultWriter* w = of(context);
  size_t n = static_cast<size_t>(hit.len);
  char* p = room(w, n + 32);
  p = put(p, kHit);
  p = put(p, hit.len);
  p = put(p, static_cast<char>(hit.hasLineFeed ? 1 : 0));
  p = put(p, hit.lineNumber);
  p = put(p, hit.offset);
  // The line feed after the line goes with it: the console writes it from
  // the line's own bytes.
  std::memcpy(p, hit.line, n);
  if (hit.hasLineFeed) p[n++] = '\n';
  end_record(w, p + n);
}

void w_end_set(void* context, const SetFigures& set) {
  ShardResultWriter* w = of(context);
  char* p = room(w, 32);
  p = put(p, kEndSet);
  p = put(p, static_cast<int32_t>(set.set));
  p = put(p, static_cast<char>(set.nested ? 1 : 0));
  p = put(p, set.hits);
  end_record(w, put(p, set.clocksSearch));
}

void w_cant_open(void* context, const char* name) {
  ShardResultWriter* w = of(context);
  const size_t n = bounded_len(name);
  char* p = room(w, n + 8);
  p = put(p, kCantOpen);
  end_record(w, put_string(p, name, n));
}

void w_cant_decode(void* context, const char* name, const char* message) {
  ShardResultWriter* w = of(context);
  const size_t n = bounded_len(name);
  const size_t m = bounded_len(message);
  char* p = room(w, n + m + 16);
  p = put(p, kCantDecode);
  p = put_string(p, name, n);
  end_record(w, put_string(p, message, m));
}

// A cursor over the whole records in the reader's buffer.
struct Cursor {
  const char* p;
  const char* end;
  bool ok;
};

template <typename T>
T take(Cursor* c) {
  T value{};
  if (static_cast<size_t>(c->end - c->p) < sizeof value) {
    c->ok = false;
    return value;
  }
  std::memcpy(&value, c->p, sizeof value);
  c->p += sizeof value;
  return value;
}

const char* take_string(Cursor* c) {
  const uint32_t n = take<uint32_t>(c);
  if (!c->ok || n == 0 || n > kMaxRecord || static_cast<size_t>(c->end - c->p) < n) {
    c->ok = false;
    return "";
  }
  const char* s = c->p;
  c->p += n;
  // The NUL is part of the record; one missing means a damaged file.
  if (s[n - 1] != '\0') c->ok = false;
  return s;
}

const char* take_bytes(Cursor* c, int32_t n) {
  if (n < 0 || static_cast<size_t>(n) > kMaxRecord || c->end - c->p < n) {
    c->ok = false;
    return "";
  }
  const char* s = c->p;
  c->p += n;
  return s;
}

// Replays one record from c to sink. False with c->ok set: the record is not
// whole yet; with c->ok clear: the file is damaged. True also for the end.
enum Step { kStepDone, kStepShort, kStepDamaged, kStepEnd, kStepFailed };

Step replay_one(Cursor* c, const SearchSink& sink, ShardEnd* end, char* fileName) {
  const char kind = take<char>(c);
  if (!c->ok) return kStepShort;
  switch (kind) {
    case kBeginFile: {
      const char* name = take_string(c);
      if (!c->ok) break;
      std::memcpy(fileName, name, std::strlen(name) + 1);
      sink.begin_file(sink.context, fileName);
      return kStepDone;
    }
    case kFileDecoded: {
      FileFigures f;
      f.sizeOnDisk = take<uint64_t>(c);
      f.decodedLength = take<int32_t>(c);
      f.clocksDecode = take<double>(c);
      if (!c->ok) break;
      sink.file_decoded(sink.context, f);
      return kStepDone;
    }
    case kBeginSet: {
      const int32_t set = take<int32_t>(c);
      if (!c->ok) break;
      if (set < 1 || set > 4) return kStepDamaged;
      sink.begin_set(sink.context, set);
      return kStepDone;
    }
    case kHit: {
      ScanHit hit;
      hit.len = take<int32_t>(c);
      hit.hasLineFeed = take<char>(c) != 0;
      hit.lineNumber = take<int64_t>(c);
      hit.offset = take<int64_t>(c);
      hit.line = take_bytes(c, hit.len + (hit.hasLineFeed ? 1 : 0));
      if (!c->ok) break;
      sink.hits.take(sink.hits.context, hit);
      return kStepDone;
    }
    case kEndSet: {
      SetFigures s;
      s.set = take<int32_t>(c);
      s.nested = take<char>(c) != 0;
      s.hits = take<int32_t>(c);
      s.clocksSearch = take<double>(c);
      if (!c->ok) break;
      if (s.set < 1 || s.set > 4) return kStepDamaged;
      sink.end_set(sink.context, s);
      return kStepDone;
    }
    case kCantOpen: {
      const char* name = take_string(c);
      if (!c->ok) break;
      sink.cant_open(sink.context, name);
      return kStepDone;
    }
    case kCantDecode: {
      const char* name = take_string(c);
      const char* message = take_string(c);
      if (!c->ok) break;
      sink.cant_decode(sink.context, name, message);
      return kStepDone;
    }
    case kEnd: {
      const char ending = take<char>(c);
      ScanCounters& f = end->figures.counters;
      f.TotalLinesENC = take<uint64_t>(c);
      f.SearchAlgorithm_invocations_global_counter = take<uint64_t>(c);
      f.VIVA_Zentavik_invocations_global_counter = take<uint64_t>(c);
      f.Karp_RabinGLOBALhits = take<uint64_t>(c);
      f.HorspoolGLOBALhits = take<uint64_t>(c);
      f.clocksG = take<double>(c);
      f.clocksGH = take<double>(c);
      if (!c->ok) break;
      end->ending = ending == 0 ? kShardSearched : kShardStopped;
      return kStepEnd;
    }
    case kFailed: {
      const char* message = take_string(c);
      if (!c->ok) break;
      std::snprintf(end->message, sizeof end->message, "%s", message);
      end->ending = kShardFailed;
      return kStepFailed;
    }
    default:
      return kStepDamaged;
  }
  // A field ran past the bytes read so far: too long a string is damage,
  // anything else waits for more.
  return c->end - c->p > static_cast<ptrdiff_t>(kMaxRecord) ? kStepDamaged : kStepShort;
}

// Reads what the file holds past the buffered bytes; false at its end.
bool fill(ShardResultReader* r) {
  if (r->begin > 0) {
    std::memmove(r->buffer, r->buffer + r->begin, r->end - r->begin);
    r->end -= r->begin;
    r->begin = 0;
  }
  for (;;) {
    // The writer may share the descriptor's offset: only pread leaves it be.
    const ssize_t got = pread(r->fd, r->buffer + r->end, kShardReaderBufferSize - r->end,
                              static_cast<off_t>(r->fileOffset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    r->end += static_cast<size_t>(got);
    r->fileOffset += static_cast<uint64_t>(got);
    return true;
  }
}

}  // namespace

bool start_shard_result(ShardResultWriter* w, int fd, int notify) {
  w->fd = fd;
  w->notify = notify;
  w->failed = false;
  w->used = 0;
  char* p = room(w, kMagicLen + 4);
  std::memcpy(p, kMagic, kMagicLen);
  end_record(w, put(p + kMagicLen, kShardResultVersion));
  return true;
}

SearchSink shard_result_sink(ShardResultWriter* w) {
  return SearchSink{w,         w_begin_file, w_file_decoded, w_begin_set, HitSink{w, w_hit},
                    w_end_set, w_cant_open,  w_cant_decode};
}

bool finish_shard_result(ShardResultWriter* w, ShardEnding ending, const ScanCounters& f) {
  char* p = room(w, 80);
  p = put(p, kEnd);
  p = put(p, static_cast<char>(ending == kShardSearched ? 0 : 1));
  p = put(p, f.TotalLinesENC);
  p = put(p, f.SearchAlgorithm_invocations_global_counter);
  p = put(p, f.VIVA_Zentavik_invocations_global_counter);
  p = put(p, f.Karp_RabinGLOBALhits);
  p = put(p, f.HorspoolGLOBALhits);
  p = put(p, f.clocksG);
  end_record(w, put(p, f.clocksGH));
  write_out(w);
  return !w->failed;
}

bool fail_shard_result(ShardResultWriter* w, const char* message) {
  const size_t n = bounded_len(message);
  char* p = room(w, n + 8);
  p = put(p, kFailed);
  end_record(w, put_string(p, message, n));
  write_out(w);
  return !w->failed;
}

ShardReplay replay_shard_result(ShardResultReader* r, const SearchSink& sink, ShardEnd* end) {
  if (!r->started) {
    while (r->end - r->begin < kMagicLen + 4) {
      if (!fill(r)) {
        // A file that cannot begin as a result file is no result file.
        if (r->end - r->begin > 0 &&
            std::memcmp(r->buffer, kMagic,
                        r->end - r->begin < kMagicLen ? r->end - r->begin : kMagicLen) != 0)
          break;
        return kReplayNeedMore;
      }
    }
    uint32_t version = 0;
    if (r->end - r->begin >= kMagicLen + 4) std::memcpy(&version, r->buffer + kMagicLen, 4);
    if (r->end - r->begin < kMagicLen + 4 || std::memcmp(r->buffer, kMagic, kMagicLen) != 0) {
      std::snprintf(end->message, sizeof end->message, "its result is not a shard's result file");
      return kReplayBad;
    }
    if (version != kShardResultVersion) {
      std::snprintf(end->message, sizeof end->message,
                    "its result file is of format %u, and this program reads format %u: it comes "
                    "from another version of Quorvendalis-parallel",
                    version, kShardResultVersion);
      return kReplayBad;
    }
    r->begin += kMagicLen + 4;
    r->started = true;
  }
  for (;;) {
    Cursor c{r->buffer + r->begin, r->buffer + r->end, true};
    const Step step = replay_one(&c, sink, end, r->fileName);
    if (step == kStepShort) {
      if (!fill(r)) return kReplayNeedMore;
      continue;
    }
    if (step == kStepDamaged) {
      std::snprintf(end->message, sizeof end->message, "its result file is damaged at byte %llu",
                    static_cast<unsigned long long>(r->fileOffset - (r->end - r->begin)));
      return kReplayBad;
    }
    const size_t used = static_cast<size_t>(c.p - (r->buffer + r->begin));
    r->begin += used;
    if (step == kStepEnd) return kReplayEnded;
    if (step == kStepFailed) return kReplayBad;
  }
}

}  // namespace quorvendalis
