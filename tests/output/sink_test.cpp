// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "output.h"
#include "report.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

// What a search reports for one file: its name, then per set the lines that
// are hits, each with whether a line feed follows it.
struct Hit {
  // Its length is taken with strlen in report(), so a text with a zero byte inside would be cut
  // there.
  const char* text;
  bool lineFeed;
};
struct SetReport {
  int set;
  // Copied into SetFigures; in the expected texts true gives "case-sensitive" in the set's closing
  // line and false "case-insensitive".
  bool nested;
  std::vector<Hit> hits;
};
struct FileReport {
  const char* name;
  int32_t decoded;
  std::vector<SetReport> sets;
  // Last and with a default, so that a row in braces can leave it out.
  bool cantOpen = false;
};

// Reports files to sink as the search over a list does, in its order.
void report(const std::vector<FileReport>& files, const SearchSink& sink) {
  for (const FileReport& f : files) {
    if (f.cantOpen) {
      sink.cant_open(sink.context, f.name);
      // A file that can't be opened ends the whole report, not just its own part, so such an entry
      // belongs at the end of a list: entries after it would not reach the sink.
      return;
    }
    sink.begin_file(sink.context, f.name);
    FileFigures figures;
    // Whole-number division: 12 decoded bytes count as 6 on disk, 5 as 2.
    figures.sizeOnDisk = static_cast<uint64_t>(f.decoded) / 2;
    figures.decodedLength = f.decoded;
    sink.file_decoded(sink.context, figures);
    // Line numbers run on over the sets of one file and start again with the next file, while
    // offsets start again with each set. With x in set 1 and "y\r", z in set 2, the lines are 1,
    // 2, 3 and the offsets 0, 0, 3, since "y\r" and its line feed take three bytes.
    int64_t lineNumber = 0;
    for (const SetReport& s : f.sets) {
      sink.begin_set(sink.context, s.set);
      int64_t offset = 0;
      for (const Hit& h : s.hits) {
        // The line feed lies after the text, as in the decode buffer.
        const std::string text = std::string(h.text) + "\n";
        // The hit points into text, which is gone after this pass of the loop, so a sink has to
        // copy what it wants to keep before take returns. The length leaves the line feed out.
        const ScanHit hit{text.data(), static_cast<int32_t>(std::strlen(h.text)), h.lineFeed,
                          ++lineNumber, offset};
        // Counts the line feed even where the hit is marked as having none, because text carries
        // one either way.
        offset += static_cast<int64_t>(text.size());
        sink.hits.take(sink.hits.context, hit);
      }
      SetFigures figures2;
      figures2.set = s.set;
      figures2.nested = s.nested;
      // The count of this set in this file alone; the sink adds up over files. Set 2 with 2 hits
      // in a.txt and 1 in b.txt ends with "Found 3".
      figures2.hits = static_cast<int32_t>(s.hits.size());
      sink.end_set(sink.context, figures2);
    }
  }
}

// A console sink on temporary hit files and a JSON file, with the console
// captured.
struct Console {
  std::unique_ptr<HitFile> files[4];
  FILE* streams[4];
  FILE* json = std::tmpfile();
  RunTotals totals;
  ConsoleSink sink;
  // Declared last, so it is set up after the temporary files are made and is the first member torn
  // down.
  quorvendalis_test::ConsoleCapture capture;

  Console() {
    for (int n = 0; n < 4; ++n) {
      files[n] = std::make_unique<HitFile>();
      streams[n] = std::tmpfile();
      start_hit_file(files[n].get(), streams[n]);
      sink.hitFiles[n] = files[n].get();
    }
    // The sink holds plain pointers into this object, which stays where it was built: the
    // unique_ptr members rule out copying, and the declared destructor keeps a move from being
    // generated.
    sink.totals = &totals;
    sink.json = json;
  }
  ~Console() {
    for (FILE* f : streams) std::fclose(f);
    std::fclose(json);
  }
  // The console, the four hit files and the JSON lines, in one text.
  std::string all() {
    // Hit records and JSON lines may still be buffered, so both are pushed out before the streams
    // are read back.
    for (auto& f : files) flush_hit_file(f.get());
    std::fflush(json);
    std::string out = capture.text();
    for (FILE* f : streams) {
      // One bar goes before each of the five streams, so a run that wrote nothing at all gives
      // "|||||", and text in the wrong hit file shows up between the wrong bars.
      out.push_back('|');
      out.append(quorvendalis_test::stream_contents(f));
    }
    out.push_back('|');
    out.append(quorvendalis_test::stream_contents(json));
    return out;
  }
};

// report() fills in only the sizes of a file's figures, and the rates expected here are zeros
// throughout.
const char kRates[] =
    "Overall decode performance so far: 000,000KB/clock(EN) or 000,000KB/clock(DE)\n";

TEST(ConsoleSink, PrintsTheSerialRunsBytes) {
  struct Row {
    const char* name;
    std::vector<FileReport> files;
    std::string want;
  };
  const std::string start = "Processing a.txt ...\nDoing DECODE from HDD to RAM ...\n\n";
  // Each row gives the complete text of all(): console, four hit files, JSON. Base64 is chosen per
  // field and renames its key: the bytes ff 2e 74 78 74 of the file name become "/y50eHQ=" under
  // file_base64, and 61 fe become "Yf4=" under text_base64.
  const Row rows[] = {
      {"one hit with its line feed",
       {{"a.txt", 12, {{1, false, {{"alpha", true}}}}}},
       start + "Quorvendalis decoded buffer size: 12\n" + kRates +
           "Doing SEARCH for Pattern1 at once and flushing hit-sentences ...\n000,000,001 alpha\n"
           "Found 1 case-insensitive and unexact matches(hits), so far.\n|alpha\n|||"
           "|{\"hit\": 1, \"file\": \"a.txt\", \"set\": 1, \"text\": \"alpha\", \"line\": 1, "
           "\"offset\": 0}\n"},
      {"a last line without its line feed gets one, but not in JSON",
       {{"a.txt", 5, {{1, true, {{"tail", false}}}}}},
       start + "Quorvendalis decoded buffer size: 5\n" + kRates +
           "Doing SEARCH for Pattern1 at once and flushing hit-sentences ...\n000,000,001 tail\n"
           "Found 1 case-sensitive and unexact matches(hits), so far.\n|tail\n|||"
           "|{\"hit\": 1, \"file\": \"a.txt\", \"set\": 1, \"text\": \"tail\", \"line\": 1, "
           "\"offset\": 0}\n"},
      {"the running number goes on across sets and files, the counts per set",
       {{"a.txt", 1, {{1, false, {{"x", true}}}, {2, false, {{"y\r", true}, {"z", true}}}}},
        {"b.txt", 1, {{1, false, {}}, {2, false, {{"w", true}}}}}},
       start + "Quorvendalis decoded buffer size: 1\n" + kRates +
           "Doing SEARCH for Pattern1 at once and flushing hit-sentences ...\n000,000,001 x\n"
           "Found 1 case-insensitive and unexact matches(hits), so far.\n"
           "Doing SEARCH for Pattern2 at once and flushing hit-sentences ...\n000,000,002 y\r\n"
           "000,000,003 z\nFound 2 case-insensitive and unexact matches(hits), so far.\n"
           "Processing b.txt ...\nDoing DECODE from HDD to RAM ...\n\nQuorvendalis decoded buffer "
           "size: 1\n" +
           kRates +
           "Doing SEARCH for Pattern1 at once and flushing hit-sentences ...\n"
           "Found 1 case-insensitive and unexact matches(hits), so far.\n"
           "Doing SEARCH for Pattern2 at once and flushing hit-sentences ...\n000,000,004 w\n"
           "Found 3 case-insensitive and unexact matches(hits), so far.\n|x\n|y\r\nz\nw\n||"
           "|{\"hit\": 1, \"file\": \"a.txt\", \"set\": 1, \"text\": \"x\", \"line\": 1, "
           "\"offset\": 0}\n"
           "{\"hit\": 2, \"file\": \"a.txt\", \"set\": 2, \"text\": \"y\\r\", \"line\": 2, "
           "\"offset\": 0}\n"
           "{\"hit\": 3, \"file\": \"a.txt\", \"set\": 2, \"text\": \"z\", \"line\": 3, "
           "\"offset\": 3}\n"
           "{\"hit\": 4, \"file\": \"b.txt\", \"set\": 2, \"text\": \"w\", \"line\": 1, "
           "\"offset\": 0}\n"},
      {"bytes that are not UTF-8 go in base64",
       {{"\xff.txt", 3, {{1, false, {{"a\xfe", true}}}}}},
       "Processing \xff.txt ...\nDoing DECODE from HDD to RAM ...\n\nQuorvendalis decoded buffer "
       "size: 3\n" +
           std::string(kRates) +
           "Doing SEARCH for Pattern1 at once and flushing hit-sentences ...\n000,000,001 a\xfe\n"
           "Found 1 case-insensitive and unexact matches(hits), so far.\n|a\xfe\n|||"
           "|{\"hit\": 1, \"file_base64\": \"/y50eHQ=\", \"set\": 1, \"text_base64\": \"Yf4=\", "
           "\"line\": 1, "
           "\"offset\": 0}\n"},
      {"a file that does not open",
       {{"gone.txt", 0, {}, true}},
       "Quorvendalis: Can't open gone.txt file.\n|||||"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new console for each row, so that the running hit number and the counts per set start
    // afresh.
    Console c;
    report(row.files, console_sink(&c.sink));
    EXPECT_EQ(c.all(), row.want);
  }
}

// A result file replayed into the console sink prints what the console sink
// prints when it is told directly; the counters come back with the end.
TEST(ShardResult, ReplayPrintsWhatTheSearchReported) {
  const std::string longest(960, 'x');
  // Covers a kept carriage return, a skipped set number, sets without hits, a decoded length of
  // zero, a long line and, last because it ends the report, a file that does not open.
  const std::vector<FileReport> files = {
      {"a.txt",
       40,
       {{1, false, {{"alpha", true}, {"beta\r", true}}}, {3, true, {{"gamma", false}}}}},
      {"b.txt", 0, {{1, false, {}}, {3, true, {}}}},
      {"c.txt", 7, {{1, false, {{longest.c_str(), true}}}}},
      {"missing.txt", 0, {}, true},
  };
  std::string direct;
  {
    // In a block of its own, so that this capture is over before the second console starts
    // capturing.
    Console c;
    report(files, console_sink(&c.sink));
    direct = c.all();
  }
  FILE* file = std::tmpfile();
  auto w = std::make_unique<ShardResultWriter>();
  ASSERT_TRUE(start_shard_result(w.get(), fileno(file), -1));
  report(files, shard_result_sink(w.get()));
  ScanCounters counters;
  // Needs more than 32 bits, so a counter cut short on its way through the file would be noticed.
  counters.TotalLinesENC = 1234567890123ULL;
  counters.clocksGH = 17.0;
  ASSERT_TRUE(finish_shard_result(w.get(), kShardStopped, counters));
  Console c;
  auto r = std::make_unique<ShardResultReader>();
  // The reader gets the descriptor the writer has just used, with no rewind in between, so the
  // replay can't count on the file position being at the start.
  r->fd = fileno(file);
  ShardEnd end;
  // Ends the test on failure, as the checks of end below mean something only after a complete
  // replay.
  ASSERT_EQ(replay_shard_result(r.get(), console_sink(&c.sink), &end), kReplayEnded);
  EXPECT_EQ(c.all(), direct);
  EXPECT_EQ(end.ending, kShardStopped);
  EXPECT_EQ(end.figures.counters.TotalLinesENC, 1234567890123ULL);
  EXPECT_EQ(end.figures.counters.clocksGH, 17.0);
  std::fclose(file);
}

// A result file still being written is replayed up to its last whole record
// and goes on once more is there.
TEST(ShardResult, AFileThatGrowsIsReadAsItGrows) {
  const std::vector<FileReport> files = {{"a.txt", 12, {{1, false, {{"alpha", true}}}}},
                                         {"b.txt", 12, {{1, false, {{"beta", true}}}}}};
  FILE* whole = std::tmpfile();
  auto w = std::make_unique<ShardResultWriter>();
  start_shard_result(w.get(), fileno(whole), -1);
  report(files, shard_result_sink(w.get()));
  finish_shard_result(w.get(), kShardSearched, ScanCounters{});
  // The finished result as bytes, from which each pass below builds a file in two steps.
  const std::string bytes = quorvendalis_test::stream_contents(whole);
  std::fclose(whole);
  std::string direct;
  {
    Console c;
    report(files, console_sink(&c.sink));
    direct = c.all();
  }
  // Cuts near the start, in the middle and one byte before the end; the last leaves nothing but
  // the final byte to wait for.
  for (size_t cut : {size_t{3}, size_t{30}, size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(cut);
    FILE* growing = std::tmpfile();
    std::fwrite(bytes.data(), 1, cut, growing);
    std::fflush(growing);
    Console c;
    // The same reader and console serve both calls: the reader carries its place from one to the
    // next, and a record replayed twice or left out would make the text differ from direct.
    auto r = std::make_unique<ShardResultReader>();
    r->fd = fileno(growing);
    ShardEnd end;
    EXPECT_EQ(replay_shard_result(r.get(), console_sink(&c.sink), &end), kReplayNeedMore);
    // Goes through the stream whose descriptor the replay has just read, so the rest lands right
    // after the first part only if the replay left the file position alone.
    std::fwrite(bytes.data() + cut, 1, bytes.size() - cut, growing);
    std::fflush(growing);
    EXPECT_EQ(replay_shard_result(r.get(), console_sink(&c.sink), &end), kReplayEnded);
    EXPECT_EQ(c.all(), direct);
    std::fclose(growing);
  }
}

// Makes a valid result without files, then derives bad ones from it; each has to be refused with
// its own message and without a word reaching the sink.
TEST(ShardResult, AFileOfAnotherKindOrVersionIsRefused) {
  FILE* made = std::tmpfile();
  auto w = std::make_unique<ShardResultWriter>();
  start_shard_result(w.get(), fileno(made), -1);
  finish_shard_result(w.get(), kShardSearched, ScanCounters{});
  std::string bytes = quorvendalis_test::stream_contents(made);
  std::fclose(made);
  // The version starts right after the first line feed, and the records four bytes later, which is
  // why the rows below keep version + 4 bytes as an intact header.
  const size_t version = bytes.find('\n') + 1;
  std::string later = bytes;
  later[version] = static_cast<char>(later[version] + 1);
  // A record of kind X: four bytes of length, low byte first, then the message. The length 7 is
  // the six characters of "no CPU" and the closing zero; the 11 is given outright because the
  // literal has zero bytes inside.
  std::string failed = bytes.substr(0, version + 4) + 'X' + std::string("\x07\0\0\0no CPU\0", 11);
  struct Row {
    const char* name;
    // A std::string and not a plain pointer, since the bytes contain zeros and are written by
    // their size.
    std::string bytes;
    const char* message;
  };
  const Row rows[] = {
      {"another version", later, "from another version of Quorvendalis-parallel"},
      {"no result file", "Processing a.txt ...\nDoing DECODE from HDD to RAM ...\n",
       "not a shard's result"},
      {"a damaged record", bytes.substr(0, version + 4) + "?", "damaged"},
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
    ShardEnd end;
    EXPECT_EQ(replay_shard_result(r.get(), console_sink(&c.sink), &end), kReplayBad);
    // Looks for a part of the message only, so its other wording may change.
    EXPECT_NE(std::strstr(end.message, row.message), nullptr) << end.message;
    EXPECT_EQ(c.all(), "|||||");
    std::fclose(f);
  }
}

}  // namespace
}  // namespace quorvendalis
