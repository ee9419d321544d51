// SPDX-License-Identifier: Zlib
// The reader of a shard's result on arbitrary bytes, which come back from
// other processes and hosts. An input that begins as a result file is read
// as it is, expecting the run and shard that its header names; any other is
// the records of a result behind a header made here, with the check after
// them made right, so that the records' order is what is fuzzed. Whatever
// the bytes, the sink gets its reports only in the order that the search
// keeps, with bounded lengths; the same bytes read in two pieces give what
// they give whole; a result that is accepted comes back the same through the
// writer; and a result expected of another shard, or of a run that compares
// algorithms otherwise, gives nothing at all. A run that compares them
// compares all five over two rounds.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"

namespace {

using quorvendalis_fuzz::check;
using namespace quorvendalis;

constexpr char kMagic[] = "Quorvendalis shard result\n";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr size_t kIdentityAt = kMagicLen + 4;
constexpr size_t kHeaderSize = kIdentityAt + kRunIdSize + 4 + 4 + 1 + 1 + 4;
constexpr int32_t kComparedRounds = 2;

// The comparison of the fuzzed run, where it compares algorithms.
void compare_all(ShardIdentity* id) {
  id->algorithmCount = kAlgorithmCount;
  for (int32_t k = 0; k < kAlgorithmCount; ++k) id->algorithms[k] = k;
  id->rounds = kComparedRounds;
}

// The algorithms' figures as one text, for comparing two ends.
std::string algorithms_text(const AlgorithmRuns& a) {
  std::string out;
  char fields[160];
  for (int32_t k = 0; k < a.count; ++k) {
    std::snprintf(fields, sizeof fields, "%d %llu %llu", a.selectors[k],
                  static_cast<unsigned long long>(a.calls[k]),
                  static_cast<unsigned long long>(a.lines[k]));
    out += fields;
    for (int32_t r = 0; r < a.rounds; ++r) out += " " + std::to_string(a.time[k][r]);
    out += '\n';
  }
  std::snprintf(fields, sizeof fields, "%llu %d %d %lld %d|",
                static_cast<unsigned long long>(a.disagreements), a.set, a.algorithm,
                static_cast<long long>(a.line), a.shortOfMemory ? 1 : 0);
  return out + fields + (a.disagreements != 0 ? a.file : "");
}

// One report to the sink, kept whole so that it can be written again.
struct Report {
  char kind;
  std::string name;
  std::string text;  // a hit's line, with its line feed; a decode message
  FileFigures file;
  SetFigures set;
  int64_t lineNumber = 0;
  int64_t offset = 0;
  int32_t len = 0;
  bool lineFeed = false;
};

// The reports a replay gave, each checked against the order of the search
// over a list as it comes.
struct Recorder {
  uint8_t sets = 0;
  bool keepGoing = false;  // a bad file leaves the reports between files
  std::vector<Report> reports;
  int stage = 0;  // 0 between files, 1 file begun, 2 in a file, 3 in a set, 4 stopped
  int set = 0;
  uint8_t seen = 0;
  int32_t hits = 0;
};

Recorder* of(void* context) { return static_cast<Recorder*>(context); }

bool between_files(const Recorder& r) { return r.stage == 0 || (r.stage == 2 && r.seen == r.sets); }

void r_begin_file(void* context, const char* name) {
  Recorder* r = of(context);
  check(between_files(*r), "a file begins between files");
  r->stage = 1;
  r->seen = 0;
  Report x{'F', name, "", {}, {}};
  r->reports.push_back(x);
}

void r_file_decoded(void* context, const FileFigures& f) {
  Recorder* r = of(context);
  check(r->stage == 1, "a file's figures follow its start");
  check(f.decodedLength >= 0 && std::isfinite(f.clocksDecode), "a file's figures are bounded");
  r->stage = 2;
  Report x{'D', "", "", f, {}};
  r->reports.push_back(x);
}

void r_begin_set(void* context, int set) {
  Recorder* r = of(context);
  check(r->stage == 2 && set >= 1 && set <= 4, "a set begins in a file");
  check((r->sets >> (set - 1) & 1) != 0 && (r->seen >> (set - 1)) == 0,
        "the sets in use come in order");
  r->stage = 3;
  r->set = set;
  r->hits = 0;
  Report x{'S', "", "", {}, {}};
  x.set.set = set;
  r->reports.push_back(x);
}

void r_hit(void* context, const ScanHit& hit) {
  Recorder* r = of(context);
  check(r->stage == 3, "a hit comes within a set");
  check(hit.len >= 0 && hit.len <= kMaxLineLen, "a hit's line is bounded");
  check(std::memchr(hit.line, '\n', static_cast<size_t>(hit.len)) == nullptr, "a hit is one line");
  check(!hit.hasLineFeed || hit.line[hit.len] == '\n', "a line feed follows where it is said to");
  ++r->hits;
  Report x{'H', "", std::string(hit.line, static_cast<size_t>(hit.len)), {}, {}};
  x.lineNumber = hit.lineNumber;
  x.offset = hit.offset;
  x.len = hit.len;
  x.lineFeed = hit.hasLineFeed;
  r->reports.push_back(x);
}

void r_end_set(void* context, const SetFigures& f) {
  Recorder* r = of(context);
  check(r->stage == 3 && f.set == r->set, "a set ends after it begins");
  check(f.hits == r->hits, "a set's count is its hits");
  check(std::isfinite(f.clocksSearch), "a set's clocks are a number");
  r->stage = 2;
  r->seen = static_cast<uint8_t>(r->seen | 1u << (f.set - 1));
  Report x{'E', "", "", {}, f};
  r->reports.push_back(x);
}

void r_cant_open(void* context, const char* name) {
  Recorder* r = of(context);
  check(between_files(*r), "a file that does not open comes between files");
  r->stage = r->keepGoing ? 0 : 4;
  Report x{'O', name, "", {}, {}};
  r->reports.push_back(x);
}

void r_cant_decode(void* context, const char* name, const char* message) {
  Recorder* r = of(context);
  check(r->stage == 1, "a decode failure follows its file's start");
  r->stage = r->keepGoing ? 0 : 4;
  Report x{'C', name, message, {}, {}};
  r->reports.push_back(x);
}

SearchSink recorder_sink(Recorder* r) {
  return SearchSink{r,         r_begin_file, r_file_decoded, r_begin_set, HitSink{r, r_hit},
                    r_end_set, r_cant_open,  r_cant_decode};
}

// The reports as one text, for comparing two replays.
std::string text_of(const std::vector<Report>& reports) {
  std::string out;
  char fields[200];
  for (const Report& x : reports) {
    std::snprintf(fields, sizeof fields, "%c %llu %d %a %d %d %d %a %lld %lld %d %d|", x.kind,
                  static_cast<unsigned long long>(x.file.sizeOnDisk), x.file.decodedLength,
                  x.file.clocksDecode, x.set.set, x.set.nested ? 1 : 0, x.set.hits,
                  x.set.clocksSearch, static_cast<long long>(x.lineNumber),
                  static_cast<long long>(x.offset), x.len, x.lineFeed ? 1 : 0);
    out += fields;
    out += x.name;
    out += '|';
    out += x.text;
    out += '\n';
  }
  return out;
}

struct MemoryFile {
  MemoryFile() {
    fd = memfd_create("shard_result_fuzz", 0);
    check(fd >= 0, "memfd_create");
  }
  void put(const std::string& bytes, size_t from, size_t to) {
    if (from == 0) check(ftruncate(fd, 0) == 0, "ftruncate");
    for (size_t at = from; at < to;) {
      const ssize_t wrote = pwrite(fd, bytes.data() + at, to - at, static_cast<off_t>(at));
      check(wrote > 0, "pwrite");
      at += static_cast<size_t>(wrote);
    }
  }
  int fd;
};

struct Outcome {
  ShardReplay step = kReplayNeedMore;
  std::string message;
  ShardEnd end;
  std::vector<Report> reports;
  int stage = 0;
};

ShardResultReader* reader() {
  static auto* r = static_cast<ShardResultReader*>(::operator new(sizeof(ShardResultReader)));
  return r;
}

// Replays bytes from a file that holds them, whole or, with cut below their
// size, first cut bytes of them and then the rest.
Outcome replay(MemoryFile* file, const std::string& bytes, const ShardIdentity& want, size_t cut) {
  ShardResultReader* r = new (reader()) ShardResultReader;
  r->fd = file->fd;
  r->want = want;
  Recorder recorder;
  recorder.sets = want.sets;
  recorder.keepGoing = want.keepGoing;
  Outcome o;
  const SearchSink sink = recorder_sink(&recorder);
  if (cut < bytes.size()) {
    file->put(bytes, 0, cut);
    o.step = replay_shard_result(r, sink, &o.end);
    if (o.step == kReplayNeedMore) {
      file->put(bytes, cut, bytes.size());
      o.step = replay_shard_result(r, sink, &o.end);
    }
  } else {
    file->put(bytes, 0, bytes.size());
    o.step = replay_shard_result(r, sink, &o.end);
  }
  r->~ShardResultReader();
  o.message = o.step == kReplayBad ? o.end.message : "";
  o.reports = recorder.reports;
  o.stage = recorder.stage;
  if (o.step == kReplayEnded) {
    check(between_files(recorder) || recorder.stage == 4, "an end comes between files");
    const AlgorithmRuns& a = o.end.algorithms;
    check(a.count == want.algorithmCount && (a.count == 0 || a.rounds == want.rounds),
          "a result compares the run's algorithms, and only then");
    check(
        a.disagreements == 0 || (a.set >= 1 && a.set <= 4 && (want.sets >> (a.set - 1) & 1) != 0 &&
                                 a.algorithm >= 0 && a.algorithm < a.count && a.line >= 1),
        "a disagreement names a set in use, an algorithm compared and a line");
    check((o.end.ending == kShardStopped) == (recorder.stage == 4),
          "a shard stops after the file that ended the run, and only then");
  }
  if (o.step == kReplayBad) check(!o.message.empty(), "a refusal says why");
  return o;
}

// The reports written again by the writer, with the same end.
std::string written_again(const Outcome& o, const ShardIdentity& id) {
  static auto* w = new ShardResultWriter;
  static MemoryFile out;
  check(ftruncate(out.fd, 0) == 0, "ftruncate");
  check(lseek(out.fd, 0, SEEK_SET) == 0, "lseek");
  start_shard_result(w, out.fd, -1, id);
  const SearchSink s = shard_result_sink(w);
  for (const Report& x : o.reports) {
    switch (x.kind) {
      case 'F':
        s.begin_file(s.context, x.name.c_str());
        break;
      case 'D':
        s.file_decoded(s.context, x.file);
        break;
      case 'S':
        s.begin_set(s.context, x.set.set);
        break;
      case 'H': {
        const std::string line = x.text + '\n';
        s.hits.take(s.hits.context,
                    ScanHit{line.data(), x.len, x.lineFeed, x.lineNumber, x.offset});
        break;
      }
      case 'E':
        s.end_set(s.context, x.set);
        break;
      case 'O':
        s.cant_open(s.context, x.name.c_str());
        break;
      case 'C':
        s.cant_decode(s.context, x.name.c_str(), x.text.c_str());
        break;
    }
  }
  check(finish_shard_result(w, o.end.ending, o.end.figures.counters,
                            id.algorithmCount > 0 ? &o.end.algorithms : nullptr),
        "the writer writes");
  const off_t size = lseek(out.fd, 0, SEEK_END);
  std::string bytes(static_cast<size_t>(size), '\0');
  check(pread(out.fd, bytes.data(), bytes.size(), 0) == size, "pread");
  return bytes;
}

// The header of a result of the fuzzed run, then body, then its check.
std::string sealed(const std::string& body, uint8_t sets, bool keepGoing, bool compares) {
  std::string out(kMagic, kMagicLen);
  const uint32_t version = kShardResultVersion;
  out.append(reinterpret_cast<const char*>(&version), 4);
  for (size_t i = 0; i < kRunIdSize; ++i) out.push_back(static_cast<char>(0x51 + i));
  const int32_t shard = 1;
  out.append(reinterpret_cast<const char*>(&shard), 4);
  out.append(reinterpret_cast<const char*>(&shard), 4);
  out.push_back(static_cast<char>(sets));
  out.push_back(static_cast<char>((keepGoing ? 1 : 0) | (compares ? 2 : 0)));
  for (int piece = 0; piece < 2; ++piece) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())));
    out.append(reinterpret_cast<const char*>(&crc), 4);
    if (piece == 0) out += body;
  }
  return out;
}

ShardIdentity identity_of(const std::string& bytes) {
  ShardIdentity id;
  if (bytes.size() < kHeaderSize) return id;
  const char* p = bytes.data() + kIdentityAt;
  std::memcpy(id.run, p, kRunIdSize);
  std::memcpy(&id.shard, p + kRunIdSize, 4);
  std::memcpy(&id.count, p + kRunIdSize + 4, 4);
  std::memcpy(&id.sets, p + kRunIdSize + 8, 1);
  id.keepGoing = (p[kRunIdSize + 9] & 1) != 0;
  if ((p[kRunIdSize + 9] & 2) != 0) compare_all(&id);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bool raw = input.compare(0, kMagicLen, kMagic, kMagicLen) == 0;
  if (!raw && size == 0) return 0;
  const std::string bytes =
      raw ? input
          : sealed(input.substr(1), data[0] & 0x0F, (data[0] & 0x10) != 0, (data[0] & 0x20) != 0);
  const ShardIdentity id = identity_of(bytes);

  const Outcome whole = replay(&file, bytes, id, bytes.size());

  // In two pieces: a prefix refused is refused alike, and a file that is
  // not yet whole goes on to what the whole file gives. Only bytes after
  // the end cannot be told before they come.
  const size_t cut = bytes.size() * (data[size / 2] % 7 + 1) / 8;
  const Outcome pieces = replay(&file, bytes, id, cut);
  if (pieces.step == kReplayEnded && whole.step == kReplayBad) {
    check(whole.message.find("goes on after its end") != std::string::npos,
          "only bytes after the end refuse what a prefix ended");
    check(
        text_of(pieces.reports).compare(0, text_of(whole.reports).size(), text_of(whole.reports)) ==
            0,
        "a file that goes on replays less than its prefix");
  } else {
    check(pieces.step == whole.step, "pieces and the whole end alike");
    check(pieces.message == whole.message, "pieces and the whole say the same");
    check(text_of(pieces.reports) == text_of(whole.reports), "pieces and the whole replay alike");
  }

  // What is accepted is what the writer writes for those reports.
  if (whole.step == kReplayEnded) {
    const std::string again = written_again(whole, id);
    const Outcome second = replay(&file, again, id, again.size());
    check(second.step == kReplayEnded, "a result written again is accepted");
    check(text_of(second.reports) == text_of(whole.reports), "it replays the same reports");
    check(second.end.ending == whole.end.ending &&
              second.end.figures.counters.TotalLinesENC == whole.end.figures.counters.TotalLinesENC,
          "it ends the same");
    check(algorithms_text(second.end.algorithms) == algorithms_text(whole.end.algorithms),
          "it compares the same");
  }

  // Another shard's place: refused before anything is replayed.
  ShardIdentity other = id;
  other.shard ^= 1;
  const Outcome elsewhere = replay(&file, bytes, other, bytes.size());
  check(elsewhere.step != kReplayEnded && elsewhere.reports.empty(),
        "a result in another shard's place gives nothing");
  // A run that stops at a bad file never takes a result that went on past
  // one, nor the other way round.
  ShardIdentity otherway = id;
  otherway.keepGoing = !id.keepGoing;
  const Outcome mismatched = replay(&file, bytes, otherway, bytes.size());
  check(mismatched.step != kReplayEnded && mismatched.reports.empty(),
        "a result of a run that keeps going or stops otherwise gives nothing");
  // Nor one that compares algorithms where the run does not, or the other
  // way round.
  ShardIdentity comparing = id;
  if (id.algorithmCount > 0)
    comparing.algorithmCount = 0;
  else
    compare_all(&comparing);
  const Outcome otherComparison = replay(&file, bytes, comparing, bytes.size());
  check(otherComparison.step != kReplayEnded && otherComparison.reports.empty(),
        "a result of a run that compares algorithms otherwise gives nothing");
  return 0;
}
