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
#include "sink_fixture.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using sink_fixture::Console;
using sink_fixture::FileReport;
using sink_fixture::report;

const char kRates[] =
    "Overall decode performance so far: 000,000KB/clock(EN) or 000,000KB/clock(DE)\n";

TEST(ConsoleSink, PrintsTheSerialRunsBytes) {
  struct Row {
    const char* name;
    std::vector<FileReport> files;
    std::string want;
  };
  const std::string start = "Processing a.txt ...\nDoing DECODE from HDD to RAM ...\n\n";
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
    Console c;
    report(row.files, console_sink(&c.sink));
    EXPECT_EQ(c.all(), row.want);
  }
}

}  // namespace
}  // namespace quorvendalis
