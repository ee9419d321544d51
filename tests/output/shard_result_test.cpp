// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output.h"
#include "quorvendalis/run_state.h"
#include "report.h"
#include "sink_fixture.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using sink_fixture::Console;
using sink_fixture::FileReport;
using sink_fixture::report;

// The header of a result: its magic line, its format, the run's identity,
// the shard's number, the count, the sets in use and its check.
constexpr size_t kHeader = 26 + 4 + kRunIdSize + 4 + 4 + 1 + 4;

// The run of the tests' results: shard 2 of 3, sets 1 and 3 in use.
ShardIdentity identity(int32_t shard = 2, int32_t count = 3, uint8_t sets = 0x05) {
  // The run's bytes count up from 0xA0, so every test gets the same identity and byte 5 is 0xA5.
  // In sets, bit n-1 stands for set n: 0x05 is binary 101, sets 1 and 3, and 0x07 adds set 2.
  ShardIdentity id;
  for (size_t i = 0; i < kRunIdSize; ++i) id.run[i] = static_cast<unsigned char>(0xA0 + i);
  id.shard = shard;
  id.count = count;
  id.sets = sets;
  return id;
}

using Writing = std::function<void(ShardResultWriter*, const SearchSink&)>;

// What the writer leaves in its file after write has driven it.
std::string written(const Writing& write, const ShardIdentity& id = identity()) {
  // The writer works on the descriptor while the stream keeps the file alive; a tmpfile is deleted
  // by fclose, so the bytes have to be read back before that.
  FILE* f = std::tmpfile();
  auto w = std::make_unique<ShardResultWriter>();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so cannot
  // be used in a function that returns a string.
  EXPECT_TRUE(start_shard_result(w.get(), fileno(f), -1, id));
  // The result is merely started here. The callback has to end it itself with finish_shard_result
  // or fail_shard_result, which is why it is handed the writer as well as the sink.
  write(w.get(), shard_result_sink(w.get()));
  std::string bytes = quorvendalis_test::stream_contents(f);
  std::fclose(f);
  return bytes;
}

// Ends the result with zeroed counters, for tests that look at the reports and not at the figures
// of the end.
std::string result_of(const std::vector<FileReport>& files, ShardEnding ending = kShardSearched) {
  return written([&](ShardResultWriter* w, const SearchSink& sink) {
    report(files, sink);
    finish_shard_result(w, ending, ScanCounters{});
  });
}

// Every report of a replay as a line of text, with all its fields.
void add(void* events, const std::string& line) {
  // The sinks pass their context as void*, so events must really point to a std::string. Lines are
  // appended, which lets one string collect the reports of several calls of the reader.
  static_cast<std::string*>(events)->append(line).push_back('\n');
}
// The lambdas capture nothing, so they can serve as plain function pointers and reach the string
// through the context alone. The string must outlive the sink.
SearchSink event_sink(std::string* events) {
  SearchSink s;
  s.context = events;
  s.begin_file = [](void* e, const char* name) { add(e, std::string("file ") + name); };
  s.file_decoded = [](void* e, const FileFigures& f) {
    // std::to_string writes floating-point clocks with six decimals, 5.0 as 5.000000, so two event
    // texts can be compared as strings, but a difference below the sixth decimal would not show.
    add(e, "decoded " + std::to_string(f.sizeOnDisk) + " " + std::to_string(f.decodedLength) + " " +
               std::to_string(f.clocksDecode));
  };
  s.begin_set = [](void* e, int set) { add(e, "set " + std::to_string(set)); };
  // The hit sink carries a context of its own, which has to be set besides s.context. The text is
  // taken by its length, so the line need not end in a NUL.
  s.hits = HitSink{events, [](void* e, const ScanHit& h) {
                     add(e, "hit " + std::to_string(h.lineNumber) + " " + std::to_string(h.offset) +
                                " " + std::to_string(h.hasLineFeed) + " " +
                                std::string(h.line, static_cast<size_t>(h.len)));
                   }};
  s.end_set = [](void* e, const SetFigures& f) {
    add(e, "end " + std::to_string(f.set) + " " + std::to_string(f.nested) + " " +
               std::to_string(f.hits) + " " + std::to_string(f.clocksSearch));
  };
  s.cant_open = [](void* e, const char* name) { add(e, std::string("cannot open ") + name); };
  s.cant_decode = [](void* e, const char* name, const char* message) {
    add(e, std::string("cannot decode ") + name + ": " + message);
  };
  return s;
}

// What one call of the reader gave: its verdict, its message copied out of the ShardEnd, which
// dies with the call, and the text of the reports that reached the sink.
struct Replayed {
  ShardReplay step;
  std::string message;
  std::string events;
};

// One call of the reader on a file that holds bytes, as a merge makes it
// once the shard is gone.
Replayed replay(const std::string& bytes, const ShardIdentity& want = identity()) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // The reader goes through the descriptor and would not see bytes that still sit in the stream's
  // buffer. The flush leaves the file offset behind the last byte, so the reader has to read from
  // a position of its own.
  std::fflush(f);
  auto r = std::make_unique<ShardResultReader>();
  r->fd = fileno(f);
  r->want = want;
  ShardEnd end;
  Replayed out;
  // The sink writes straight into out.events, so reports passed on before a refusal are kept next
  // to the verdict that followed them.
  out.step = replay_shard_result(r.get(), event_sink(&out.events), &end);
  out.message = end.message;
  std::fclose(f);
  return out;
}

// Four files whose hits each fill more than a quarter of the writer's
// buffer, so that each begins a new write and a new stretch between checks.
std::string long_result(const ShardIdentity& id = identity(), char letter = 'a') {
  return written(
      [&](ShardResultWriter* w, const SearchSink& sink) {
        // Each file has 2600 lines of 100 to 103 bytes. With their line feeds they come to 269290
        // bytes: 100 for each line without its number, and 9290 digits.
        for (int f = 0; f < 4; ++f) {
          std::vector<std::string> lines;
          int32_t decoded = 0;
          for (int i = 0; i < 2600; ++i) {
            char start[32];
            std::snprintf(start, sizeof start, "f%d line %d ", f, i);
            lines.emplace_back(start);
            // The filler runs through 26 letters from the given one, so 'a' and 'A' give results
            // of the same layout whose hit texts differ.
            lines.back().append(90, static_cast<char>(letter + i % 26));
            // The extra byte is the line feed. The decoded length has to cover it, since the
            // reader refuses a hit that reaches past its file's text.
            decoded += static_cast<int32_t>(lines.back().size()) + 1;
          }
          const std::string name = "long" + std::to_string(f) + ".txt";
          sink.begin_file(sink.context, name.c_str());
          FileFigures figures;
          figures.sizeOnDisk = static_cast<uint64_t>(decoded) / 3;
          figures.decodedLength = decoded;
          figures.clocksDecode = 5.0 + f;
          sink.file_decoded(sink.context, figures);
          // The sets must come in rising order, and both are needed: the reader refuses a file
          // that lacks a set in use.
          for (int set : {1, 3}) {
            sink.begin_set(sink.context, set);
            int64_t offset = 0;
            int32_t hits = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
              if (set == 1 || i % 250 == 0) {
                const ScanHit hit{lines[i].data(), static_cast<int32_t>(lines[i].size()), true,
                                  static_cast<int64_t>(i) + 1, offset};
                sink.hits.take(sink.hits.context, hit);
                ++hits;
              }
              // The offset moves on for lines without a hit too; otherwise the hits of set 3 would
              // be given places that belong to earlier lines.
              offset += static_cast<int64_t>(lines[i].size()) + 1;
            }
            SetFigures figures2;
            figures2.set = set;
            // The count must equal the hits sent since begin_set, because the reader compares the
            // two when the set ends.
            figures2.hits = hits;
            figures2.clocksSearch = 2.0;
            sink.end_set(sink.context, figures2);
          }
        }
        ScanCounters counters;
        // Four files of 2600 lines each.
        counters.TotalLinesENC = 10400;
        finish_shard_result(w, kShardSearched, counters);
      },
      id);
}

// The last check of a result of one stretch made right again: each check
// holds the CRC-32 of every byte of the file before it.
std::string resealed(std::string bytes) {
  // The file must have at least the four bytes of its check. In a result of several stretches the
  // inner checks would stay wrong, as just the last four bytes are replaced.
  const size_t at = bytes.size() - 4;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(at)));
  // memcpy writes the check in the machine's own byte order and needs no alignment at this place.
  std::memcpy(&bytes[at], &crc, 4);
  return bytes;
}

// A result file replayed into the console sink prints what the console sink
// prints when it is told directly; the counters come back with the end.
TEST(ShardResult, ReplayPrintsWhatTheSearchReported) {
  // A line of exactly the greatest length still has to pass; one byte more is refused in the last
  // test.
  const std::string longest(kMaxLineLen, 'x');
  const std::vector<FileReport> files = {
      {"a.txt",
       40,
       {{1, false, {{"alpha", true}, {"beta\r", true}}}, {3, true, {{"gamma", false}}}}},
      {"b.txt", 0, {{1, false, {}}, {3, true, {}}}},
      {"c.txt", 1000, {{1, false, {{longest.c_str(), true}}}, {3, true, {}}}},
      {"missing.txt", 0, {}, true},
  };
  std::string direct;
  {
    // The block ends this console before the replay gets a fresh one, so the two outputs cannot
    // mix.
    Console c;
    report(files, console_sink(&c.sink));
    direct = c.all();
  }
  FILE* file = std::tmpfile();
  auto w = std::make_unique<ShardResultWriter>();
  ASSERT_TRUE(start_shard_result(w.get(), fileno(file), -1, identity()));
  report(files, shard_result_sink(w.get()));
  ScanCounters counters;
  // This count does not fit in 32 bits, so a counter cut short on its way through the file would
  // show.
  counters.TotalLinesENC = 1234567890123ULL;
  counters.clocksGH = 17.0;
  // The list closes with missing.txt, so the result ends as stopped: the reader refuses a result
  // that claims a whole range after a file that did not open.
  ASSERT_TRUE(finish_shard_result(w.get(), kShardStopped, counters));
  Console c;
  auto r = std::make_unique<ShardResultReader>();
  r->fd = fileno(file);
  r->want = identity();
  ShardEnd end;
  ASSERT_EQ(replay_shard_result(r.get(), console_sink(&c.sink), &end), kReplayEnded);
  EXPECT_EQ(c.all(), direct);
  EXPECT_EQ(end.ending, kShardStopped);
  EXPECT_EQ(end.figures.counters.TotalLinesENC, 1234567890123ULL);
  EXPECT_EQ(end.figures.counters.clocksGH, 17.0);
  std::fclose(file);
}

// A result file still being written is replayed up to its last check and
// goes on once more is there.
TEST(ShardResult, AFileThatGrowsIsReadAsItGrows) {
  const std::string small =
      result_of({{"a.txt", 12, {{1, false, {{"alpha", true}}}, {3, false, {}}}},
                 {"b.txt", 12, {{1, false, {{"beta", true}}}, {3, false, {}}}}});
  const std::string longer = long_result();
  for (const std::string* bytes : {&small, &longer}) {
    const Replayed whole = replay(*bytes);
    ASSERT_EQ(whole.step, kReplayEnded) << whole.message;
    const size_t size = bytes->size();
    // The cuts fall inside the 26-byte magic line, right behind the format at byte 30, then
    // further on, and last one byte before the end, where just the final check is incomplete.
    for (size_t cut : {size_t{3}, size_t{30}, size_t{70}, size / 3, size / 2, size - 1}) {
      SCOPED_TRACE(cut);
      FILE* growing = std::tmpfile();
      std::fwrite(bytes->data(), 1, cut, growing);
      std::fflush(growing);
      auto r = std::make_unique<ShardResultReader>();
      r->fd = fileno(growing);
      r->want = identity();
      ShardEnd end;
      // The string and the reader are kept for both calls. The second call appends to the string,
      // so a stretch replayed twice or left out would make the final comparison fail.
      std::string events;
      EXPECT_EQ(replay_shard_result(r.get(), event_sink(&events), &end), kReplayNeedMore);
      // The stretches whose checks have come are replayed already.
      EXPECT_EQ(events, replay(bytes->substr(0, cut)).events);
      // What came early must be a beginning of the whole replay, in the same order.
      EXPECT_EQ(whole.events.compare(0, events.size(), events), 0);
      // The stream goes on writing where it stopped, at the cut. A reader that moved the shared
      // file offset would send these bytes to the wrong place.
      std::fwrite(bytes->data() + cut, 1, size - cut, growing);
      std::fflush(growing);
      EXPECT_EQ(replay_shard_result(r.get(), event_sink(&events), &end), kReplayEnded);
      EXPECT_EQ(events, whole.events);
      std::fclose(growing);
    }
  }
  // A long result is replayed stretch by stretch, not at its end alone.
  const std::string early = replay(longer.substr(0, longer.size() / 2)).events;
  // Half of the long result already holds a stretch whose check has come, so some reports must be
  // there, though fewer than the whole file gives.
  EXPECT_NE(early, "");
  EXPECT_LT(early.size(), replay(longer).events.size());
}

// The header decides these cases, or a failure that the shard wrote itself; each must be refused
// with its own message and without a word to the console.
TEST(ShardResult, AFileOfAnotherKindOrVersionIsRefused) {
  const std::string bytes = result_of({});
  // The format follows the line feed of the magic line. Its first byte is raised by one while the
  // header's check stays as it was, so the reader has to judge the version before the check to
  // give the right message.
  const size_t version = bytes.find('\n') + 1;
  std::string later = bytes;
  later[version] = static_cast<char>(later[version] + 1);
  const std::string failed =
      written([](ShardResultWriter* w, const SearchSink&) { fail_shard_result(w, "no CPU"); });
  struct Row {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The shortened copy ends right behind the format, at byte 30: the reader must name the other
  // version from that much and not ask for more bytes.
  const Row rows[] = {
      {"another version", later, "from another version of Quorvendalis-parallel"},
      {"another version, cut short", later.substr(0, version + 4),
       "from another version of Quorvendalis-parallel"},
      {"no result file", "Processing a.txt ...\nDoing DECODE from HDD to RAM ...\n",
       "not a shard's result"},
      {"a shard that could not search", failed, "no CPU"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FILE* f = std::tmpfile();
    std::fwrite(row.bytes.data(), 1, row.bytes.size(), f);
    std::fflush(f);
    Console c;
    auto r = std::make_unique<ShardResultReader>();
    r->fd = fileno(f);
    r->want = identity();
    ShardEnd end;
    EXPECT_EQ(replay_shard_result(r.get(), console_sink(&c.sink), &end), kReplayBad);
    EXPECT_NE(std::strstr(end.message, row.message), nullptr) << end.message;
    EXPECT_EQ(c.all(), "|||||");
    std::fclose(f);
  }
}

// When one string begins the other, the result is the length of the shorter: "abc" and "abcd" give
// 3. A file cut short or lengthened therefore differs at the place where the shorter one ends.
size_t first_difference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return static_cast<size_t>(at.first - a.begin());
}

// Damaged copies of a long result, and results of another run or shard, are
// refused; what reaches the sink before is exactly what the undamaged bytes
// before the damage give, so nothing past the last check that passed. The
// last stretch waits for the end of the file.
TEST(ShardResult, DamageIsRefusedAndNothingPastTheLastCheckIsReplayed) {
  const std::string mine = long_result();
  const std::string other = long_result(identity(3), 'A');
  using Make = std::function<std::string(std::mt19937&)>;
  // Draws a place from from up to but not including to. The distribution includes both its bounds,
  // hence the minus one, and to must be greater than from.
  const auto at = [&](std::mt19937& rng, size_t from, size_t to) {
    return std::uniform_int_distribution<size_t>(from, to - 1)(rng);
  };
  struct Row {
    const char* name;
    Make make;
    ShardReplay step;
    const char* message;
    int copies;
  };
  const Row rows[] = {
      {"a changed byte inside a hit's text",
       [&](std::mt19937& rng) {
         std::string d = mine;
         const size_t text = d.find(" line ", at(rng, kHeader, d.size())) + 6;
         // The shift picks one of the eight bits, and flipping a single bit always gives a
         // different byte.
         d[text] = static_cast<char>(d[text] ^ (1 << at(rng, 0, 8)));
         return d;
       },
       kReplayBad, "is damaged at byte", 40},
      {"a changed byte anywhere past the header",
       [&](std::mt19937& rng) {
         std::string d = mine;
         // Drawn from behind the header, because damage inside it is reported in other words, such
         // as another run or another version.
         const size_t byte = at(rng, kHeader, d.size());
         d[byte] = static_cast<char>(d[byte] ^ (1 << at(rng, 0, 8)));
         return d;
       },
       kReplayBad, "is damaged at byte", 40},
      {"cut short", [&](std::mt19937& rng) { return mine.substr(0, at(rng, 0, mine.size())); },
       kReplayNeedMore, "", 40},
      {"spliced with another shard's",
       [&](std::mt19937& rng) {
         // The two places are drawn apart, so the splice may fall inside a record and may also
         // leave out or repeat part of a result.
         return mine.substr(0, at(rng, kHeader, mine.size())) +
                other.substr(at(rng, kHeader, other.size()));
       },
       kReplayBad, "", 40},
      {"a stretch moved",
       [&](std::mt19937& rng) {
         size_t cuts[3] = {at(rng, kHeader, mine.size()), at(rng, kHeader, mine.size()),
                           at(rng, kHeader, mine.size())};
         std::sort(cuts, cuts + 3);
         // The two pieces between the sorted cuts change places: cuts 1, 3 and 6 turn abcdefgh
         // into adefbcgh. The length stays the same, and two equal cuts change nothing.
         return mine.substr(0, cuts[0]) + mine.substr(cuts[1], cuts[2] - cuts[1]) +
                mine.substr(cuts[0], cuts[1] - cuts[0]) + mine.substr(cuts[2]);
       },
       kReplayBad, "is damaged at byte", 40},
      {"bytes after the end",
       [&](std::mt19937& rng) {
         // Adds either 1 to 39 NUL bytes or a copy of 1 to 3999 bytes from behind the header,
         // which may look like real records. A result has to end with its file, whatever follows.
         return mine + (at(rng, 0, 2) == 0 ? std::string(at(rng, 1, 40), '\0')
                                           : mine.substr(kHeader, at(rng, 1, 4000)));
       },
       kReplayBad, "goes on after its end", 40},
      {"another run's result",
       [&](std::mt19937&) {
         ShardIdentity id = identity();
         // Changes one bit of one byte, 0xA5 to 0xA4: the whole identity has to match, not just
         // part of it.
         id.run[5] ^= 1;
         return long_result(id);
       },
       kReplayBad, "its result file comes from another run", 1},
      {"another shard's result in its place", [&](std::mt19937&) { return other; }, kReplayBad,
       "its result file is that of shard 3 of 3", 1},
      {"a result of a run cut into other shards",
       [&](std::mt19937&) { return long_result(identity(2, 4)); }, kReplayBad,
       "its result file is that of shard 2 of 4", 1},
      {"a result of other pattern sets",
       [&](std::mt19937&) { return long_result(identity(2, 3, 0x07)); }, kReplayBad,
       "other pattern sets", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same seed, so its damage is the same in every run and does not
    // depend on the rows before it.
    std::mt19937 rng(17);
    for (int copy = 0; copy < row.copies; ++copy) {
      const std::string damaged = row.make(rng);
      // A splice or a move can happen to give back the undamaged bytes, which would rightly be
      // accepted.
      if (damaged == mine) continue;
      SCOPED_TRACE(copy);
      const Replayed got = replay(damaged);
      // A splice may cut a record short before any check fails.
      if (row.step == kReplayBad && std::strcmp(row.message, "") == 0)
        EXPECT_NE(got.step, kReplayEnded);
      else
        EXPECT_EQ(got.step, row.step) << got.message;
      // An empty message is found in any text, so rows that leave it empty do not test the
      // wording.
      EXPECT_NE(got.message.find(row.message), std::string::npos) << got.message;
      // Bytes added after the end leave the whole of mine intact, and the first difference is then
      // mine.size(). Taking one byte less leaves the last check incomplete, so the last stretch is
      // not expected in the sink.
      const size_t same = std::min(first_difference(mine, damaged), mine.size() - 1);
      // The expectation comes from the reader itself on the undamaged beginning. Where the
      // difference lies in the header, that beginning gives no reports, so none may come from a
      // wrong run or shard either.
      const std::string want = replay(mine.substr(0, same)).events;
      // Compared inside EXPECT_TRUE because the texts can exceed a megabyte; a failure then prints
      // their sizes instead of their contents.
      EXPECT_TRUE(got.events == want)
          << got.events.size() << " bytes of reports where the undamaged " << same << " bytes give "
          << want.size();
    }
  }
}

// Records that the writer would never write in that order or with those
// values, each in a file whose checks hold: the reader refuses it before
// the sink has had anything.
TEST(ShardResult, RecordsOutOfOrderOrOutOfBoundsAreRefused) {
  using Sink = const SearchSink&;
  // Begins a file and gives its figures but sends no sets, so the caller still owes sets 1 and 3
  // before the next file or the end.
  const auto file = [](Sink s, const char* name, int32_t decoded, double clocks = 1.0) {
    s.begin_file(s.context, name);
    FileFigures f;
    f.sizeOnDisk = static_cast<uint64_t>(decoded);
    f.decodedLength = decoded;
    f.clocksDecode = clocks;
    s.file_decoded(s.context, f);
  };
  const auto hit = [](Sink s, const char* text, int64_t line, int64_t offset) {
    s.hits.take(s.hits.context,
                ScanHit{text, static_cast<int32_t>(std::strlen(text)), true, line, offset});
  };
  // The count is what the caller claims and not what was sent, which lets a row disagree with its
  // own hits.
  const auto end_set = [](Sink s, int set, int32_t hits, double clocks = 1.0) {
    SetFigures f;
    f.set = set;
    f.hits = hits;
    f.clocksSearch = clocks;
    s.end_set(s.context, f);
  };
  const auto set = [&](Sink s, int n, int32_t hits = 0) {
    s.begin_set(s.context, n);
    end_set(s, n, hits);
  };
  // One file with both sets, a hit in the first.
  const auto good = [&](Sink s) {
    file(s, "a.txt", 100);
    s.begin_set(s.context, 1);
    hit(s, "alpha", 1, 0);
    end_set(s, 1, 1);
    set(s, 3);
  };
  const std::string valid = written([&](ShardResultWriter* w, Sink s) {
    good(s);
    finish_shard_result(w, kShardSearched, ScanCounters{});
  });
  // The untouched result has to pass first; otherwise the patched copies below could be refused
  // for a reason they all share.
  ASSERT_EQ(replay(valid).step, kReplayEnded);
  // A hit's text follows 22 bytes: its kind, a four-byte length and 17 bytes more. A name follows
  // five, its kind and its length. The patches at +1 thus hit the lengths, and nameRecord + 6 is
  // the dot in a.txt.
  const size_t hitRecord = valid.find("alpha") - 22;
  const size_t nameRecord = valid.find("a.txt") - 5;
  // Overwrites as many bytes as it is given, so nothing behind them moves, and then renews the
  // check, so that the record itself must be refused. The bytes ff ff ff 7f make a length of
  // 2147483647 on a little-endian machine.
  const auto patched = [&](size_t at, const std::string& bytes) {
    std::string d = valid;
    d.replace(at, bytes.size(), bytes);
    return resealed(d);
  };
  // A row gives either records for the writer or ready bytes. Rows with bytes leave records empty,
  // and calling an empty std::function would throw.
  struct Row {
    const char* name;
    std::function<void(Sink)> records;
    ShardEnding ending;
    std::string bytes;  // when not empty, the file instead
  };
  const std::string longLine(kMaxLineLen + 1, 'x');
  const Row rows[] = {
      {"a hit before any set",
       [&](Sink s) {
         file(s, "a.txt", 100);
         hit(s, "alpha", 1, 0);
         set(s, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a hit between two sets",
       [&](Sink s) {
         file(s, "a.txt", 100);
         set(s, 1);
         // Set 1 has ended and set 3 has not begun, so the reader must not count this hit to the
         // set before.
         hit(s, "alpha", 1, 0);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a hit before any file",
       [&](Sink s) {
         s.begin_set(s.context, 1);
         hit(s, "alpha", 1, 0);
       },
       kShardSearched, ""},
      {"a set that is not in use",
       [&](Sink s) {
         file(s, "a.txt", 100);
         set(s, 1);
         set(s, 2);
         set(s, 3);
       },
       kShardSearched, ""},
      {"sets out of order",
       [&](Sink s) {
         file(s, "a.txt", 100);
         set(s, 3);
         set(s, 1);
       },
       kShardSearched, ""},
      {"a set twice",
       [&](Sink s) {
         file(s, "a.txt", 100);
         set(s, 1);
         set(s, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a file without one of its sets",
       [&](Sink s) {
         file(s, "a.txt", 100);
         set(s, 1);
         // Begins a new file while the first still lacks set 3.
         good(s);
       },
       kShardSearched, ""},
      {"a set ended under another number",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.begin_set(s.context, 1);
         end_set(s, 3, 0);
       },
       kShardSearched, ""},
      {"a hit count that disagrees",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.begin_set(s.context, 1);
         hit(s, "alpha", 1, 0);
         end_set(s, 1, 2);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a file's figures twice",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.file_decoded(s.context, FileFigures{});
       },
       kShardSearched, ""},
      {"figures before any file", [&](Sink s) { s.file_decoded(s.context, FileFigures{}); },
       kShardSearched, ""},
      {"a hit past its file's text",
       [&](Sink s) {
         // The five letters alone would fit in five bytes, but the hit also has a line feed, so it
         // reaches byte 6.
         file(s, "a.txt", 5);
         s.begin_set(s.context, 1);
         hit(s, "alpha", 1, 0);
         end_set(s, 1, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a line number that does not grow",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.begin_set(s.context, 1);
         hit(s, "alpha", 2, 0);
         // Offset 6 is right behind alpha and its line feed, which leaves the repeated line number
         // 2 to be refused.
         hit(s, "beta", 2, 6);
         end_set(s, 1, 2);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a line longer than any hit",
       [&](Sink s) {
         file(s, "a.txt", 5000);
         s.begin_set(s.context, 1);
         hit(s, longLine.c_str(), 1, 0);
         end_set(s, 1, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a line feed inside a hit's text",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.begin_set(s.context, 1);
         // A hit is a single line, and its line feed is told by a flag, so none may stand in the
         // text.
         hit(s, "al\npha", 1, 0);
         end_set(s, 1, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"clocks that are not a number",
       [&](Sink s) {
         // A NaN fails every comparison, so a test that just looks for clocks below or above a
         // bound would let it through.
         file(s, "a.txt", 100, std::nan(""));
         set(s, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"clocks past any file's",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.begin_set(s.context, 1);
         // This value is finite, so asking whether the clocks are a finite number is not enough;
         // there has to be an upper bound too.
         end_set(s, 1, 0, 1e300);
         set(s, 3);
       },
       kShardSearched, ""},
      {"a decoded length past the buffer",
       [&](Sink s) {
         file(s, "a.txt", kDecodeBufferSize + 1);
         set(s, 1);
         set(s, 3);
       },
       kShardSearched, ""},
      {"the end inside a set",
       [&](Sink s) {
         file(s, "a.txt", 100);
         s.begin_set(s.context, 1);
       },
       kShardSearched, ""},
      {"the end inside a file", [&](Sink s) { s.begin_file(s.context, "a.txt"); }, kShardSearched,
       ""},
      {"the end of a whole range after a file that did not open",
       [&](Sink s) { s.cant_open(s.context, "gone.txt"); }, kShardSearched, ""},
      {"a stop that no file caused", good, kShardStopped, ""},
      {"a file after one that did not open",
       [&](Sink s) {
         // A file that does not open ends the shard's work, so even a file that is right in itself
         // may not follow.
         s.cant_open(s.context, "gone.txt");
         good(s);
       },
       kShardStopped, ""},
      {"a decode failure outside a file", [&](Sink s) { s.cant_decode(s.context, "a.txt", "bad"); },
       kShardStopped, ""},
      {"a huge hit length", {}, kShardSearched, patched(hitRecord + 1, "\xff\xff\xff\x7f")},
      {"a negative hit length", {}, kShardSearched, patched(hitRecord + 1, "\xfe\xff\xff\xff")},
      {"a huge name length", {}, kShardSearched, patched(nameRecord + 1, "\xff\xff\xff\xff")},
      {"a name with a NUL inside",
       {},
       kShardSearched,
       patched(nameRecord + 6, std::string(1, '\0'))},
      {"a record of no kind", {}, kShardSearched, patched(hitRecord, "Z")},
      {"a failure after records", {}, kShardSearched, written([&](ShardResultWriter* w, Sink s) {
         // The failure text is accepted from a shard that reported nothing. After records the
         // result counts as damaged, and the message is not the shard's own.
         good(s);
         fail_shard_result(w, "no CPU");
       })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes =
        !row.bytes.empty() ? row.bytes : written([&](ShardResultWriter* w, Sink s) {
          row.records(s);
          finish_shard_result(w, row.ending, ScanCounters{});
        });
    const Replayed got = replay(bytes);
    EXPECT_EQ(got.step, kReplayBad);
    EXPECT_NE(got.message.find("its result file is damaged at byte"), std::string::npos)
        << got.message;
    // Several rows begin with records that are right, yet none may come through: a stretch has to
    // be judged to its end before its first record is passed on.
    EXPECT_EQ(got.events, "");
  }
}

}  // namespace
}  // namespace quorvendalis
