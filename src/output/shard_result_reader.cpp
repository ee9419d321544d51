// SPDX-License-Identifier: Zlib
// A shard's result is outside input: it comes from another process or host.
// The reader takes it as a state machine, every length bounded before it is
// used, and replays a stretch of records only once the check record after it
// has passed, so that a refused file has given the sink nothing past its
// last good check.
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"
#include "shard_result_format.h"

namespace quorvendalis {

namespace {

// Where the records have come to: what may follow.
enum Stage : int32_t {
  kAtHeader,      // nothing read yet
  kBetweenFiles,  // a file, a file that does not open, the end; a failure first
  kFileBegun,     // its figures, or its decode failure
  kInFile,        // the next set, or the next file once every set is done
  kInSet,         // its hits, then its end
  kStopped,       // a file ended the run: only the end
  kEnded,         // nothing
  kRefused,       // refused already
};

// Clock figures are differences of 32-bit readings; the run's own sums stay
// far below 2^53.
constexpr double kMostFileClocks = 4294967296.0;
constexpr double kMostRunClocks = 9007199254740992.0;

bool clocks_ok(double clocks, double least, double most) {
  return std::isfinite(clocks) && clocks >= least && clocks <= most;
}

// What one record came to: taken whole and in order, not whole yet, or bad.
enum Step { kTaken, kShort, kBad };

// The bytes of a record so far; once a field runs past them, whole is clear.
struct Cursor {
  const char* p;
  const char* end;
  bool whole;
};

template <typename T>
T take(Cursor* c) {
  T value{};
  if (static_cast<size_t>(c->end - c->p) < sizeof value) {
    c->whole = false;
    c->p = c->end;
    return value;
  }
  std::memcpy(&value, c->p, sizeof value);
  c->p += sizeof value;
  return value;
}

// A string, its length bounded before its bytes are looked for; its only NUL
// is its last byte.
Step take_string(Cursor* c, const char** s) {
  const uint32_t n = take<uint32_t>(c);
  if (!c->whole) return kShort;
  if (n == 0 || n > kMaxResultString) return kBad;
  if (static_cast<size_t>(c->end - c->p) < n) {
    c->whole = false;
    return kShort;
  }
  *s = c->p;
  c->p += n;
  return std::memchr(*s, '\0', n) == *s + n - 1 ? kTaken : kBad;
}

uint8_t set_bit(int32_t set) { return static_cast<uint8_t>(1u << (set - 1)); }

// Whether the current file, if any, has had all its sets.
bool between_files(const ShardResultState& s, uint8_t sets) {
  return s.stage == kBetweenFiles || (s.stage == kInFile && s.setsSeen == sets);
}

// Where a file that does not open or decode leaves the records: between
// files in a run that keeps going, else stopped.
Stage after_bad_file(const ShardIdentity& want) {
  return want.keepGoing ? kBetweenFiles : kStopped;
}

// The figures of the algorithms compared, at the end of a comparing run's
// records: the run's algorithms and rounds, then each one's processor time
// of each round, calls and lines, and the first scan whose hits differed,
// if any, in a set of the run. Copied into *into where it is not null.
Step take_algorithms(Cursor* c, ShardResultState* s, const ShardIdentity& want,
                     AlgorithmRuns* into) {
  const int32_t count = take<int32_t>(c);
  const int32_t rounds = take<int32_t>(c);
  if (!c->whole) return kShort;
  if (want.algorithmCount == 0 || count != want.algorithmCount || rounds != want.rounds ||
      rounds < 1 || rounds > kMostRounds || !(between_files(*s, want.sets) || s->stage == kStopped))
    return kBad;
  AlgorithmRuns got;
  got.count = count;
  got.rounds = rounds;
  for (int32_t k = 0; k < count; ++k) got.selectors[k] = take<int32_t>(c);
  bool ok = true;
  for (int32_t k = 0; k < count; ++k) {
    ok = ok && got.selectors[k] == want.algorithms[k];
    for (int32_t r = 0; r < rounds; ++r) {
      const auto time = take<int64_t>(c);
      ok = ok && time >= 0;
      got.time[k][r] = static_cast<std::clock_t>(time);
    }
    got.calls[k] = take<uint64_t>(c);
    got.lines[k] = take<uint64_t>(c);
  }
  const char shortOfMemory = take<char>(c);
  got.disagreements = take<uint64_t>(c);
  if (!c->whole) return kShort;
  if (!ok || (shortOfMemory != 0 && shortOfMemory != 1)) return kBad;
  got.shortOfMemory = shortOfMemory == 1;
  if (got.disagreements != 0) {
    got.set = take<int32_t>(c);
    got.algorithm = take<int32_t>(c);
    got.line = take<int64_t>(c);
    if (!c->whole) return kShort;
    if (got.set < 1 || got.set > 4 || (set_bit(got.set) & want.sets) == 0 || got.algorithm < 0 ||
        got.algorithm >= count || got.line < 1)
      return kBad;
    const char* file = "";
    const Step step = take_string(c, &file);
    if (step != kTaken) return step;
    if (std::strlen(file) > static_cast<size_t>(kMaxNameLen) || file[0] == '\0') return kBad;
    std::memcpy(got.file, file, std::strlen(file) + 1);
  }
  s->compared = true;
  if (into != nullptr) *into = got;
  return kTaken;
}

// Takes the record at c against *s, which it moves on only when the record is
// taken; with a sink, it reports the record there too (the end's fields go
// to *end, the current file's name to fileName). *kind is the record's kind.
Step take_record(Cursor* c, ShardResultState* s, const ShardIdentity& want, const SearchSink* sink,
                 ShardEnd* end, char* fileName, char* kind) {
  const uint8_t sets = want.sets;
  *kind = take<char>(c);
  if (!c->whole) return kShort;
  if (s->compared && *kind != kEnd && *kind != kCheck) return kBad;
  Step step = kTaken;
  switch (*kind) {
    case kAlgorithms:
      step = take_algorithms(c, s, want, sink != nullptr ? &end->algorithms : nullptr);
      if (step != kTaken) return step;
      break;
    case kBeginFile: {
      const char* name = "";
      step = take_string(c, &name);
      if (step != kTaken) return step;
      if (!between_files(*s, sets)) return kBad;
      s->stage = kFileBegun;
      s->setsSeen = 0;
      s->decoded = 0;
      if (sink != nullptr) {
        std::memcpy(fileName, name, std::strlen(name) + 1);
        sink->begin_file(sink->context, fileName);
      }
      break;
    }
    case kFileDecoded: {
      FileFigures f;
      f.sizeOnDisk = take<uint64_t>(c);
      f.decodedLength = take<int32_t>(c);
      f.clocksDecode = take<double>(c);
      if (!c->whole) return kShort;
      if (s->stage != kFileBegun || f.decodedLength < 0 || f.decodedLength > kDecodeBufferSize ||
          !clocks_ok(f.clocksDecode, 0.0, kMostFileClocks))
        return kBad;
      s->stage = kInFile;
      s->decoded = f.decodedLength;
      if (sink != nullptr) sink->file_decoded(sink->context, f);
      break;
    }
    case kBeginSet: {
      const int32_t set = take<int32_t>(c);
      if (!c->whole) return kShort;
      // The sets in use, each once, in order.
      if (s->stage != kInFile || set < 1 || set > 4 || (set_bit(set) & sets) == 0 ||
          (s->setsSeen >> (set - 1)) != 0)
        return kBad;
      s->stage = kInSet;
      s->set = set;
      s->hits = 0;
      s->lastLine = 0;
      s->lastOffset = -1;
      if (sink != nullptr) sink->begin_set(sink->context, set);
      break;
    }
    case kHit: {
      ScanHit hit;
      hit.len = take<int32_t>(c);
      const char lineFeed = take<char>(c);
      hit.lineNumber = take<int64_t>(c);
      hit.offset = take<int64_t>(c);
      if (!c->whole) return kShort;
      if (hit.len < 0 || hit.len > kMaxLineLen || (lineFeed != 0 && lineFeed != 1)) return kBad;
      hit.hasLineFeed = lineFeed == 1;
      const int32_t n = hit.len + lineFeed;
      if (c->end - c->p < n) {
        c->whole = false;
        return kShort;
      }
      hit.line = c->p;
      c->p += n;
      // One line of the file's text, after the one before it.
      if (s->stage != kInSet || s->hits == INT32_MAX || hit.lineNumber <= s->lastLine ||
          hit.offset <= s->lastOffset || hit.offset > s->decoded - n ||
          std::memchr(hit.line, '\n', static_cast<size_t>(hit.len)) != nullptr ||
          (hit.hasLineFeed && hit.line[hit.len] != '\n'))
        return kBad;
      ++s->hits;
      s->lastLine = hit.lineNumber;
      s->lastOffset = hit.offset;
      if (sink != nullptr) sink->hits.take(sink->hits.context, hit);
      break;
    }
    case kEndSet: {
      SetFigures f;
      f.set = take<int32_t>(c);
      const char nested = take<char>(c);
      f.hits = take<int32_t>(c);
      f.clocksSearch = take<double>(c);
      if (!c->whole) return kShort;
      if (s->stage != kInSet || f.set != s->set || (nested != 0 && nested != 1) ||
          f.hits != s->hits || !clocks_ok(f.clocksSearch, -kMostFileClocks, kMostFileClocks))
        return kBad;
      f.nested = nested == 1;
      s->stage = kInFile;
      s->setsSeen = static_cast<uint8_t>(s->setsSeen | set_bit(f.set));
      s->set = 0;
      if (sink != nullptr) sink->end_set(sink->context, f);
      break;
    }
    case kCantOpen: {
      const char* name = "";
      step = take_string(c, &name);
      if (step != kTaken) return step;
      if (!between_files(*s, sets)) return kBad;
      s->stage = after_bad_file(want);
      if (sink != nullptr) sink->cant_open(sink->context, name);
      break;
    }
    case kCantDecode: {
      const char* name = "";
      const char* message = "";
      step = take_string(c, &name);
      if (step == kTaken) step = take_string(c, &message);
      if (step != kTaken) return step;
      if (s->stage != kFileBegun) return kBad;
      s->stage = after_bad_file(want);
      if (sink != nullptr) sink->cant_decode(sink->context, name, message);
      break;
    }
    case kCheck: {
      take<uint32_t>(c);
      if (!c->whole) return kShort;
      if (s->stage == kAtHeader || s->stage >= kEnded) return kBad;
      break;
    }
    case kEnd: {
      const char ending = take<char>(c);
      ScanCounters f;
      f.TotalLinesENC = take<uint64_t>(c);
      f.SearchAlgorithm_invocations_global_counter = take<uint64_t>(c);
      f.VIVA_Zentavik_invocations_global_counter = take<uint64_t>(c);
      f.Karp_RabinGLOBALhits = take<uint64_t>(c);
      f.HorspoolGLOBALhits = take<uint64_t>(c);
      f.clocksG = take<double>(c);
      f.clocksGH = take<double>(c);
      take<uint32_t>(c);
      if (!c->whole) return kShort;
      // A shard stops after the file that ended the run, and only then; one
      // that keeps going never stops.
      const bool searched = ending == 0 && between_files(*s, sets);
      const bool stopped = ending == 1 && s->stage == kStopped;
      if ((!searched && !stopped) || s->compared != (want.algorithmCount > 0) ||
          !clocks_ok(f.clocksG, -kMostRunClocks, kMostRunClocks) ||
          !clocks_ok(f.clocksGH, -kMostRunClocks, kMostRunClocks))
        return kBad;
      s->stage = kEnded;
      if (sink != nullptr) {
        end->figures.counters = f;
        end->ending = searched ? kShardSearched : kShardStopped;
      }
      break;
    }
    case kFailed: {
      const char* message = "";
      step = take_string(c, &message);
      if (step != kTaken) return step;
      take<uint32_t>(c);
      if (!c->whole) return kShort;
      // A shard that fails does so before its search, and says why.
      if (s->stage != kBetweenFiles || s->anyRecord || message[0] == '\0') return kBad;
      s->stage = kEnded;
      if (sink != nullptr) {
        std::snprintf(end->message, sizeof end->message, "%s", message);
        end->ending = kShardFailed;
      }
      break;
    }
    default:
      return kBad;
  }
  s->anyRecord = true;
  return kTaken;
}

bool is_check(char kind) { return kind == kCheck || kind == kEnd || kind == kFailed; }

// Whether a record is one report to the sink.
bool is_report(char kind) {
  switch (kind) {
    case kBeginFile:
    case kFileDecoded:
    case kBeginSet:
    case kHit:
    case kEndSet:
    case kCantOpen:
    case kCantDecode:
      return true;
    default:
      return false;
  }
}

// Reads what the file holds past the buffered bytes; false at its end or
// with the buffer full.
bool fill(ShardResultReader* r) {
  if (r->begin > 0) {
    std::memmove(r->buffer, r->buffer + r->begin, r->end - r->begin);
    r->end -= r->begin;
    r->checked -= r->begin;
    r->begin = 0;
  }
  for (;;) {
    if (r->end == kShardReaderBufferSize) return false;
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

// Whether the file ends where the check has come to.
bool ends_at_checked(ShardResultReader* r) {
  if (r->end != r->checked) return false;
  char byte;
  for (;;) {
    const ssize_t got = pread(r->fd, &byte, 1, static_cast<off_t>(r->fileOffset));
    if (got < 0 && errno == EINTR) continue;
    return got == 0;
  }
}

uint64_t checked_offset(const ShardResultReader* r) {
  return r->fileOffset - (r->end - r->checked);
}

ShardReplay refuse(ShardResultReader* r, ShardEnd* end, const char* why) {
  std::snprintf(end->message, sizeof end->message, "its result file %s at byte %llu", why,
                static_cast<unsigned long long>(checked_offset(r)));
  r->ahead.stage = kRefused;
  return kReplayBad;
}

// The header: the kind and version first, then its check, then whose it is.
Step take_header(ShardResultReader* r, ShardEnd* end) {
  for (size_t want : {kShardMagicLen + 4, kShardHeaderSize}) {
    while (r->end < want) {
      // A file that cannot begin as a result file is no result file.
      const size_t n = r->end < kShardMagicLen ? r->end : kShardMagicLen;
      if (std::memcmp(r->buffer, kShardMagic, n) != 0) break;
      if (!fill(r)) return kShort;
    }
    if (r->end < kShardMagicLen || std::memcmp(r->buffer, kShardMagic, kShardMagicLen) != 0) {
      std::snprintf(end->message, sizeof end->message, "its result is not a shard's result file");
      return kBad;
    }
    uint32_t version = 0;
    std::memcpy(&version, r->buffer + kShardMagicLen, sizeof version);
    if (version != kShardResultVersion) {
      std::snprintf(end->message, sizeof end->message,
                    "its result file is of format %u, and this program reads format %u: it comes "
                    "from another version of Quorvendalis-parallel",
                    version, kShardResultVersion);
      return kBad;
    }
  }
  ShardIdentity id;
  const char* p = r->buffer + kShardMagicLen + 4;
  std::memcpy(id.run, p, kRunIdSize);
  std::memcpy(&id.shard, p + kRunIdSize, 4);
  std::memcpy(&id.count, p + kRunIdSize + 4, 4);
  std::memcpy(&id.sets, p + kRunIdSize + 8, 1);
  uint8_t flags = 0;
  std::memcpy(&flags, p + kRunIdSize + 9, 1);
  id.keepGoing = (flags & kShardKeepsGoing) != 0;
  uint32_t check = 0;
  std::memcpy(&check, r->buffer + kShardHeaderSize - 4, 4);
  const uint32_t crc = crc_of(0, r->buffer, kShardHeaderSize - 4);
  if (check != crc || (id.sets & ~0x0F) != 0 ||
      (flags & ~(kShardKeepsGoing | kShardCompares)) != 0) {
    std::snprintf(end->message, sizeof end->message, "its result file is damaged at byte 0");
    return kBad;
  }
  if (std::memcmp(id.run, r->want.run, kRunIdSize) != 0) {
    std::snprintf(end->message, sizeof end->message, "its result file comes from another run");
    return kBad;
  }
  if (id.shard != r->want.shard || id.count != r->want.count) {
    std::snprintf(end->message, sizeof end->message, "its result file is that of shard %d of %d",
                  id.shard, id.count);
    return kBad;
  }
  if (id.sets != r->want.sets) {
    std::snprintf(end->message, sizeof end->message,
                  "its result file is of other pattern sets than the run's");
    return kBad;
  }
  if (((flags & kShardCompares) != 0) != (r->want.algorithmCount > 0)) {
    std::snprintf(end->message, sizeof end->message, "its result file is of a run that %s",
                  r->want.algorithmCount > 0 ? "compares no algorithms" : "compares algorithms");
    return kBad;
  }
  if (id.keepGoing != r->want.keepGoing) {
    std::snprintf(end->message, sizeof end->message, "its result file is of a run that %s",
                  id.keepGoing ? "keeps going past bad files" : "stops at a bad file");
    return kBad;
  }
  r->crc = crc_of(crc, r->buffer + kShardHeaderSize - 4, 4);
  r->begin = r->checked = kShardHeaderSize;
  r->ahead.stage = r->replayed.stage = kBetweenFiles;
  return kTaken;
}

// Replays the records that the last check passed.
void replay_checked(ShardResultReader* r, const SearchSink& sink, ShardEnd* end) {
  Cursor c{r->buffer + r->begin, r->buffer + r->checked, true};
  while (c.p < c.end) {
    char kind = 0;
    const Step step = take_record(&c, &r->replayed, r->want, &sink, end, r->fileName, &kind);
    assert(step == kTaken);
    if (step != kTaken) break;
    if (is_report(kind)) ++r->reports;
  }
  r->begin = r->checked;
}

}  // namespace

ShardReplay replay_shard_result(ShardResultReader* r, const SearchSink& sink, ShardEnd* end) {
  if (r->ahead.stage == kRefused) return kReplayBad;
  if (r->replayed.stage == kEnded) return kReplayEnded;
  if (r->ahead.stage == kAtHeader) {
    const Step step = take_header(r, end);
    if (step == kShort) return kReplayNeedMore;
    if (step == kBad) {
      r->ahead.stage = kRefused;
      return kReplayBad;
    }
  }
  for (;;) {
    const char* from = r->buffer + r->checked;
    Cursor c{from, r->buffer + r->end, true};
    char kind = 0;
    const Step step = take_record(&c, &r->ahead, r->want, nullptr, end, nullptr, &kind);
    if (step == kShort) {
      // No stretch between two checks is longer than the writer's buffer.
      if (r->end - r->begin == kShardReaderBufferSize) return refuse(r, end, "is damaged");
      if (!fill(r)) return kReplayNeedMore;
      continue;
    }
    if (step == kBad) return refuse(r, end, "is damaged");
    const auto size = static_cast<size_t>(c.p - from);
    if (!is_check(kind)) {
      r->checked += size;
      continue;
    }
    // The stretch since the last check starts at r->begin, where it waits
    // for its replay: its bytes go into the checksum in one call.
    r->crc =
        crc_of(r->crc, r->buffer + r->begin, static_cast<size_t>(c.p - 4 - (r->buffer + r->begin)));
    uint32_t check = 0;
    std::memcpy(&check, c.p - 4, 4);
    if (check != r->crc) return refuse(r, end, "is damaged");
    r->crc = crc_of(r->crc, c.p - 4, 4);
    r->checked += size;
    // The last record is the last of the file.
    if (kind != kCheck && !ends_at_checked(r)) return refuse(r, end, "goes on after its end");
    replay_checked(r, sink, end);
    if (kind == kEnd) return kReplayEnded;
    if (kind == kFailed) {
      r->ahead.stage = kRefused;
      return kReplayBad;
    }
  }
}

}  // namespace quorvendalis
