// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "report.h"
#include "shard_result_format.h"

namespace quorvendalis {

namespace {

// A write may take fewer bytes than it was given, so the loop goes on from where it stopped. A
// signal that interrupts it before any byte is written is no failure, and the same write is tried
// again.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t wrote = write(fd, p, n);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that returns 0 leaves errno as it was, so it is set here for write_out to keep as
    // the error.
    if (wrote == 0) errno = EIO;
    if (wrote <= 0) return false;
    p += wrote;
    n -= static_cast<size_t>(wrote);
  }
  return true;
}

// The check field at the buffer's end: the CRC-32 of every byte before it.
void put_check_field(ShardResultWriter* w) {
  // The sum runs on from the last check, over the bytes since crcAt only. The field's own four
  // bytes then join it, as the reader does too, so the next check also covers this one. With crcAt
  // 100 and used 300, 200 bytes are summed and both end at 304.
  w->crc = crc_of(w->crc, w->buffer + w->crcAt, w->used - w->crcAt);
  std::memcpy(w->buffer + w->used, &w->crc, sizeof w->crc);
  w->crc = crc_of(w->crc, w->buffer + w->used, sizeof w->crc);
  w->used += sizeof w->crc;
  w->crcAt = w->used;
}

// Every write ends in a check, so that the reader can replay all it gets.
void write_out(ShardResultWriter* w) {
  // After an end or a failure, used equals crcAt and no check record is added; the reader refuses
  // a file that goes on after its end.
  if (w->used > w->crcAt) {
    w->buffer[w->used++] = kCheck;
    put_check_field(w);
  }
  // The first failure stays: later bytes are dropped and its errno is kept, since a file with a
  // gap could not pass its checks.
  if (w->used > 0 && !w->failed && !write_all(w->fd, w->buffer, w->used)) {
    w->failed = true;
    w->error = errno;
  }
  // Both are places in the buffer, so they start again at 0; crc is kept, as it covers the whole
  // file.
  w->used = 0;
  w->crcAt = 0;
  if (w->notify >= 0) {
    // A full pipe already wakes the reader; the byte is not needed then.
    const char byte = 0;
    if (write(w->notify, &byte, 1) < 0) return;
  }
}

// Room for a record of up to size bytes, whole in the buffer, with room for
// a check after it.
char* room(ShardResultWriter* w, size_t size) {
  // The size is an upper bound; end_record later counts what was really used. It must fit an empty
  // buffer along with a check, as nothing splits a record.
  if (kShardResultBufferSize - w->used < size + kCheckRecordSize) write_out(w);
  return w->buffer + w->used;
}

// The type of the value sets the width of the field, so callers cast where it matters, and it must
// be the type the reader takes.
template <typename T>
char* put(char* p, T value) {
  std::memcpy(p, &value, sizeof value);
  return p + sizeof value;
}

// The length counts the NUL: "ab" is stored as 3, then its two letters and the NUL, seven bytes in
// all.
char* put_string(char* p, const char* s, size_t n) {
  p = put(p, static_cast<uint32_t>(n + 1));
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p + n + 1;
}

// A longer string is cut to 8191 bytes, so that with its NUL it is just within what the reader
// accepts.
size_t bounded_len(const char* s) { return strnlen(s, kMaxResultString - 1); }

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

// The stored length leaves out the line feed and the flag tells of it: the reader looks for len
// plus flag bytes. The fixed fields and the line feed take 23 bytes of the 32 spare.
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

}  // namespace

// The header only goes into the buffer here; the first write_out sends it. The fields are set
// before room is called, since room reads used.
bool start_shard_result(ShardResultWriter* w, int fd, int notify, const ShardIdentity& id) {
  w->fd = fd;
  w->notify = notify;
  w->failed = false;
  w->used = 0;
  w->crc = 0;
  w->crcAt = 0;
  char* p = room(w, kShardHeaderSize);
  std::memcpy(p, kShardMagic, kShardMagicLen);
  p = put(p + kShardMagicLen, kShardResultVersion);
  std::memcpy(p, id.run, kRunIdSize);
  p = put(p + kRunIdSize, id.shard);
  p = put(p, id.count);
  p = put(p, id.sets);
  end_record(w, put(p, static_cast<uint8_t>((id.keepGoing ? kShardKeepsGoing : 0) |
                                            (id.algorithmCount > 0 ? kShardCompares : 0))));
  put_check_field(w);
  return true;
}

SearchSink shard_result_sink(ShardResultWriter* w) {
  return SearchSink{w,         w_begin_file, w_file_decoded, w_begin_set, HitSink{w, w_hit},
                    w_end_set, w_cant_open,  w_cant_decode};
}

void compare_in_identity(ShardIdentity* id, const AlgorithmRuns* runs) {
  id->algorithmCount = runs != nullptr ? runs->count : 0;
  for (int32_t k = 0; k < id->algorithmCount; ++k) id->algorithms[k] = runs->selectors[k];
  id->rounds = runs != nullptr ? runs->rounds : 0;
}

bool finish_shard_result(ShardResultWriter* w, ShardEnding ending, const ScanCounters& f,
                         const AlgorithmRuns* a) {
  if (a != nullptr) {
    const size_t n = bounded_len(a->file);
    char* p =
        room(w, 64 + n + static_cast<size_t>(a->count) * (24 + 8 * static_cast<size_t>(a->rounds)));
    p = put(p, kAlgorithms);
    p = put(p, a->count);
    p = put(p, a->rounds);
    for (int32_t k = 0; k < a->count; ++k) p = put(p, a->selectors[k]);
    for (int32_t k = 0; k < a->count; ++k) {
      // The width of clock_t differs between platforms, so the file holds 64 bits.
      for (int32_t r = 0; r < a->rounds; ++r) p = put(p, static_cast<int64_t>(a->time[k][r]));
      p = put(p, a->calls[k]);
      p = put(p, a->lines[k]);
    }
    p = put(p, static_cast<char>(a->shortOfMemory ? 1 : 0));
    p = put(p, a->disagreements);
    // These fields are there only when the count is not 0; the reader decides by the same count.
    if (a->disagreements != 0) {
      p = put(p, a->set);
      p = put(p, a->algorithm);
      p = put(p, a->line);
      p = put_string(p, a->file, n);
    }
    end_record(w, p);
  }
  // The end comes after the algorithms, as the reader takes nothing but a check or the end once it
  // has them.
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
  put_check_field(w);
  write_out(w);
  return !w->failed;
}

// To be called straight after start_shard_result, with a message that is not empty: the reader
// refuses a failure that follows any other record or gives no reason.
bool fail_shard_result(ShardResultWriter* w, const char* message) {
  const size_t n = bounded_len(message);
  char* p = room(w, n + 16);
  p = put(p, kFailed);
  end_record(w, put_string(p, message, n));
  put_check_field(w);
  write_out(w);
  return !w->failed;
}

}  // namespace quorvendalis
