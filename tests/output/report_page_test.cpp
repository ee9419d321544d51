// SPDX-License-Identifier: Zlib
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "output.h"
#include "report.h"
#include "sink_fixture.h"
#include "test_support.h"

namespace quorvendalis {
namespace {

using sink_fixture::FileReport;
using sink_fixture::report;

// Runs bytes through write_html_text on a temporary file and returns what it wrote. With marks
// null the writer gets a null pointer and marks nothing. Otherwise marks must hold an entry for
// each byte, and they are copied into a plain bool array, because the writer takes a bool pointer
// and the tests keep their marks as chars.
std::string html_text(const std::string& bytes, const std::vector<char>* marks = nullptr) {
  FILE* f = std::tmpfile();
  bool* marked = nullptr;
  std::unique_ptr<bool[]> flags;
  if (marks != nullptr) {
    flags = std::make_unique<bool[]>(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) flags[i] = (*marks)[i] != 0;
    marked = flags.get();
  }
  write_html_text(f, bytes.data(), static_cast<int32_t>(bytes.size()), marked);
  std::string out = quorvendalis_test::stream_contents(f);
  std::fclose(f);
  return out;
}

// Appends code as UTF-8 in one to three bytes, which covers what the reader below can pass: four
// hex digits, at most 0xFFFF. For 0x85 the lead byte is 0xC0 | 2 = 0xC2 and the second is 0x80 | 5
// = 0x85, so the escape for U+0085 gives back the two bytes it stood for.
void put_utf8(std::string* out, uint32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | code >> 12));
    out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The bytes and marks that HTML text stands for, read back by the rules a
// browser applies to it: entities, the page's escapes and <mark>. Anything
// else that could make markup, and any raw control byte but a tab, fails.
struct Read {
  bool ok = true;
  std::string why;
  std::string bytes;
  // Runs parallel to bytes: one entry per decoded byte, 1 where the byte stood inside a mark. An
  // entity or an escape adds as many entries as the bytes it decodes to, not as many as the
  // characters it takes on the page.
  std::vector<char> marks;
};

// Walks the HTML from left to right and rebuilds bytes and marks. The known tags are tried before
// the test for single characters, so a '<' that starts none of them is refused as markup. On
// failure ok is false, why names the first problem and its offset, and bytes holds only what was
// decoded until then.
Read read_back(const std::string& html) {
  Read r;
  bool inMark = false;
  size_t i = 0;
  const std::string escOpen = "<span class=\"esc\">";
  // Only records the failure; the loop ends through its test of r.ok. That is why branches that
  // fail may leave i where it is: without that test a bare '&' would be looked at again for ever.
  auto fail = [&](const std::string& why) {
    r.ok = false;
    r.why = why + " at " + std::to_string(i);
  };
  auto push = [&](const std::string& s) {
    r.bytes += s;
    r.marks.insert(r.marks.end(), s.size(), inMark ? 1 : 0);
  };
  while (i < html.size() && r.ok) {
    const unsigned char c = static_cast<unsigned char>(html[i]);
    if (html.compare(i, 6, "<mark>") == 0) {
      // Marks may not nest, so one flag is enough to tell whether a byte is marked.
      if (inMark) fail("nested mark");
      inMark = true;
      i += 6;
    } else if (html.compare(i, 7, "</mark>") == 0) {
      if (!inMark) fail("mark closed unopened");
      inMark = false;
      i += 7;
    } else if (html.compare(i, escOpen.size(), escOpen) == 0) {
      const size_t at = i + escOpen.size();
      const size_t end = html.find("</span>", at);
      // Without the closing tag there is no position to go on from, so the loop is left at once.
      if (end == std::string::npos) {
        fail("open escape");
        break;
      }
      const std::string e = html.substr(at, end - at);
      if (e.size() == 4 && e.compare(0, 2, "\\x") == 0) {
        push(std::string(1, static_cast<char>(std::strtoul(e.c_str() + 2, nullptr, 16))));
      } else if (e.size() == 6 && e.compare(0, 2, "\\u") == 0) {
        std::string s;
        put_utf8(&s, static_cast<uint32_t>(std::strtoul(e.c_str() + 2, nullptr, 16)));
        push(s);
      } else {
        fail("escape " + e);
      }
      // Goes past the seven characters of the closing span tag.
      i = end + 7;
    } else if (c == '&') {
      // These are the only entities accepted; any other use of '&' fails, even one that a browser
      // would understand.
      const char* const kEntities[][2] = {
          {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
      bool found = false;
      for (const auto& e : kEntities) {
        if (html.compare(i, std::strlen(e[0]), e[0]) == 0) {
          push(e[1]);
          i += std::strlen(e[0]);
          found = true;
          break;
        }
      }
      if (!found) fail("bare &");
    } else if (c == '<' || c == '>' || c == '"' || c == '\'') {
      fail("markup byte");
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      fail("raw control byte");
    } else {
      push(std::string(1, static_cast<char>(c)));
      ++i;
    }
  }
  // Reached with r.ok still set only when the whole text was read, so an open mark here was never
  // closed.
  if (inMark && r.ok) fail("mark left open");
  return r;
}

// Checks the escaping by a round trip: the page must be valid UTF-8, hold no markup but the page's
// own, and decode to exactly the bytes that went in.
TEST(PageText, EveryByteStaysTextAndReadsBack) {
  std::vector<std::string> texts;
  // Each byte value stands between two letters, so a byte from 0x80 up has no partner to form a
  // character with and must come out as an escape.
  for (int b = 0; b < 256; ++b) {
    std::string text = "a";
    text.push_back(static_cast<char>(b));
    texts.push_back(text.append("z"));
  }
  // All values in ascending order: the continuation bytes 0x80 to 0xBF come before the lead bytes,
  // so here too no sequence is valid.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  texts.push_back(all);
  // The seed is fixed, so a failing text comes up again on the next run. Lengths run from 0 to 299
  // and thus may include the empty text.
  std::mt19937 rng(7);
  for (int k = 0; k < 200; ++k)
    texts.push_back(quorvendalis_test::random_bytes(rng() % 300, static_cast<uint32_t>(rng())));
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::string html = html_text(text);
    EXPECT_TRUE(quorvendalis_test::strict_utf8(html));
    const Read r = read_back(html);
    // Stops the test here, because after a failed read r.bytes is cut short and comparing it would
    // only add noise.
    ASSERT_TRUE(r.ok) << r.why << ": " << html;
    EXPECT_EQ(r.bytes, text);
  }
}

// Pins the exact form of the output, which the round trip above leaves open: that would also
// accept an escape where a plain character is wanted.
TEST(PageText, ShowsEachKindOfByte) {
  struct Row {
    const char* text;
    const char* want;
  };
  // U+0085 is valid UTF-8 but a control character, so it is escaped by its code point, while
  // U+00A0 goes through unchanged. Sequences that are not valid UTF-8 are escaped byte by byte,
  // and the "x" after one of them must still come out as plain text.
  const Row rows[] = {
      {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;"},
      {"\"'&", "&quot;&#39;&amp;"},
      {"a\tb", "a\tb"},
      {"\x1b[31m", "<span class=\"esc\">\\x1B</span>[31m"},
      {"\r", "<span class=\"esc\">\\x0D</span>"},
      {"\x7f", "<span class=\"esc\">\\x7F</span>"},
      {"\xff\xfe", "<span class=\"esc\">\\xFF</span><span class=\"esc\">\\xFE</span>"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xc2\x85", "<span class=\"esc\">\\u0085</span>"},
      {"\xc2\xa0", "\xc2\xa0"},
      // An overlong form, a surrogate, past U+10FFFF, a sequence cut short.
      {"\xc0\xaf", "<span class=\"esc\">\\xC0</span><span class=\"esc\">\\xAF</span>"},
      {"\xed\xa0\x80",
       "<span class=\"esc\">\\xED</span><span class=\"esc\">\\xA0</span><span "
       "class=\"esc\">\\x80</span>"},
      {"\xf4\x90\x80\x80x",
       "<span class=\"esc\">\\xF4</span><span class=\"esc\">\\x90</span><span "
       "class=\"esc\">\\x80</span><span class=\"esc\">\\x80</span>x"},
      {"\xe2\x82", "<span class=\"esc\">\\xE2</span><span class=\"esc\">\\x82</span>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(html_text(row.text), row.want);
  }
  // Stands outside the table because a row's text is a C string and would end at the NUL; the
  // length 3 carries it in.
  EXPECT_EQ(html_text(std::string("a\0b", 3)), "a<span class=\"esc\">\\x00</span>b");
}

// Builds a set with the unused nested patterns left at length 0. The mask is copied as a C string,
// while nested patterns are copied by length and may hold any byte. Nothing here checks sizes for
// the nested patterns, so a caller must keep their number and lengths within what PatternSet
// holds.
PatternSet set_of(const char* mask, std::vector<std::string> nested) {
  PatternSet s{};
  std::snprintf(s.mask.text, sizeof s.mask.text, "%s", mask);
  s.mask.len = static_cast<int32_t>(std::strlen(mask));
  for (size_t k = 0; k < nested.size(); ++k) {
    std::memcpy(s.nested[k].text, nested[k].data(), nested[k].size());
    s.nested[k].len = static_cast<int32_t>(nested[k].size());
  }
  return s;
}

// Joins the two steps that show a hit: mark_nested finds which bytes belong to a pattern, and
// html_text writes them. The array starts uninitialised and is read in full, so mark_nested has to
// set every entry, the unmarked ones too.
std::string marked_html(const std::string& line, const PatternSet& set) {
  std::unique_ptr<bool[]> marked(new bool[line.size() + 1]);
  mark_nested(line.data(), static_cast<int32_t>(line.size()), set, marked.get());
  std::vector<char> marks(line.size());
  for (size_t i = 0; i < line.size(); ++i) marks[i] = marked[i] ? 1 : 0;
  return html_text(line, &marks);
}

TEST(PageText, MarksEveryOccurrenceOfTheNestedPatterns) {
  struct Row {
    const char* line;
    std::vector<std::string> nested;
    const char* want;
  };
  // Occurrences that overlap or touch join into one mark. In "aabaabaaab" the pattern "aab" lies
  // at 0, 3 and 7, so bytes 0 to 5 form one mark, byte 6 stays bare and 7 to 9 form the second. In
  // "time out" the pattern "e o" bridges the gap between the other two.
  const Row rows[] = {
      {"abcX", {"ab"}, "<mark>ab</mark>cX"},
      {"Xabc", {"bc"}, "Xa<mark>bc</mark>"},
      {"abc", {"abc"}, "<mark>abc</mark>"},
      {"aaaa", {"aa"}, "<mark>aaaa</mark>"},
      {"aaa-aa", {"aa"}, "<mark>aaa</mark>-<mark>aa</mark>"},
      {"aabaabaaab", {"aab"}, "<mark>aabaab</mark>a<mark>aab</mark>"},
      {"ab cd", {"ab", "cd"}, "<mark>ab</mark> <mark>cd</mark>"},
      {"abcd", {"ab", "cd"}, "<mark>abcd</mark>"},
      {"xabcdx", {"abc", "bcd"}, "x<mark>abcd</mark>x"},
      {"time out", {"out", "time", "e o"}, "<mark>time out</mark>"},
      {"AbAB ab", {"ab"}, "AbAB <mark>ab</mark>"},
      {"x&y\"", {"&y\""}, "x<mark>&amp;y&quot;</mark>"},
      // A pattern that is part of a character marks all of it.
      {"caf\xc3\xa9!", {"\xc3"}, "caf<mark>\xc3\xa9</mark>!"},
      {"a\x1b", {"\x1b"}, "a<mark><span class=\"esc\">\\x1B</span></mark>"},
      {"abc", {}, "abc"},
      {"", {"a"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(marked_html(row.line, set_of("*", row.nested)), row.want);
  }
}

// The prefix-function search against the plainest one: a byte is marked
// where some occurrence of some pattern covers it.
TEST(PageText, MarksAgreeWithAPlainSearch) {
  std::mt19937 rng(11);
  for (int k = 0; k < 3000; ++k) {
    // Words of 1 to most bytes from an alphabet of three, so that patterns often occur, repeat and
    // overlap. The byte 0xFF is not valid in UTF-8 and shows that the search works on bytes, not
    // on characters.
    auto word = [&](size_t most) {
      std::string s(1 + rng() % most, 'a');
      for (char& c : s) c = "ab\xff"[rng() % 3];
      return s;
    };
    const std::string line = word(40);
    std::vector<std::string> nested;
    // From none to three patterns; with none, every byte must come back unmarked.
    const int count = static_cast<int>(rng() % 4);
    for (int n = 0; n < count; ++n) nested.push_back(word(5));
    const PatternSet set = set_of("*", nested);
    // Exactly as long as the line, with no spare entry.
    std::unique_ptr<bool[]> marked(new bool[line.size()]);
    mark_nested(line.data(), static_cast<int32_t>(line.size()), set, marked.get());
    // The search restarts one byte after each find, not after its end, so overlapping occurrences
    // count: "aa" in "aaaa" is found at 0, 1 and 2 and marks all four bytes.
    std::vector<bool> want(line.size(), false);
    for (const std::string& x : nested)
      for (size_t at = line.find(x); at != std::string::npos; at = line.find(x, at + 1))
        for (size_t i = at; i < at + x.size(); ++i) want[i] = true;
    for (size_t i = 0; i < line.size(); ++i) ASSERT_EQ(marked[i], want[i]) << line << " " << i;
  }
}

// Randomly marked bytes come back marked, and no byte is marked that was
// not, but for the rest of a character that a mark reaches into.
TEST(PageText, MarksSurviveEscaping) {
  std::mt19937 rng(5);
  for (int k = 0; k < 300; ++k) {
    const std::string text =
        quorvendalis_test::random_bytes(1 + rng() % 100, static_cast<uint32_t>(rng()));
    std::vector<char> marks(text.size());
    for (char& m : marks) m = rng() % 3 == 0 ? 1 : 0;
    const Read r = read_back(html_text(text, &marks));
    ASSERT_TRUE(r.ok) << r.why;
    ASSERT_EQ(r.bytes, text);
    // Checked in one direction only: a marked byte must come back marked, but an unmarked one may
    // be marked too when it shares a character with a marked one.
    for (size_t i = 0; i < text.size(); ++i)
      if (marks[i]) {
        EXPECT_TRUE(r.marks[i]) << i;
      }
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Below 0x80 each character is one byte, so a mark has nothing to spread to and the two lists
    // must be equal.
    if (ascii) {
      EXPECT_EQ(r.marks, marks);
    }
  }
}

// A page made from reports of a search, as a string.
struct Page {
  PageCollector collector;
  PatternSet sets[4] = {};
  std::vector<AlgorithmBar> bars;
  ~Page() { end_page(&collector); }
  std::string write(int status) {
    FILE* f = std::tmpfile();
    PageReport r;
    r.page = &collector;
    r.sets = sets;
    r.status = status;
    r.algorithms = bars.data();
    // With no bars the count is 0, and the page is expected to have no algorithms section.
    r.algorithmCount = static_cast<int32_t>(bars.size());
    EXPECT_TRUE(write_report_page(f, r));
    std::string out = quorvendalis_test::stream_contents(f);
    std::fclose(f);
    return out;
  }
};

// Counts the places where what begins, overlapping ones included, since the search moves on by one
// byte.
size_t count_of(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The part of the page from a set's section to the next one.
std::string section(const std::string& page, int set) {
  // The closing quote is part of the search text, so that set 1 does not match an id that merely
  // starts with the same digits. A set without a section gives an empty string, in which every
  // search for missing text succeeds; the tests therefore look for something present in the same
  // section too.
  const std::string open = "<section class=\"set-hits\" id=\"set" + std::to_string(set) + "\"";
  const size_t at = page.find(open);
  if (at == std::string::npos) return "";
  return page.substr(at, page.find("</section>", at) - at);
}

TEST(ReportPage, ShowsTheSetsTheirHitsByFileAndNoHits) {
  Page p;
  p.sets[0] = set_of("*time*", {"time", "out"});
  p.sets[1] = set_of("*<nothing>*", {"\"q\""});
  p.sets[2] = set_of("*", {});
  // A file name with all five characters that HTML needs escaped, since names reach the page as
  // well as lines do.
  const char* odd = "<script>alert(\"x\")</script>&'.txt";
  // The hits are numbered in the order they are reported: 1 and 2 for set 1 in the first file, 3
  // for set 3 there, and 4 for set 1 in the second file. That is why set 1 shows the numbers 1, 2
  // and 4.
  const std::vector<FileReport> files = {
      {"a.txt",
       40,
       {{1, true, {{"a timeout", true}, {"time out\r", true}}},
        {2, true, {}},
        {3, false, {{"x\xff", true}}}}},
      {odd, 20, {{1, true, {{"timeout & time", false}}}, {2, true, {}}, {3, false, {}}}},
  };
  report(files, page_sink(&p.collector));
  const std::string page = p.write(0);
  EXPECT_TRUE(quorvendalis_test::strict_utf8(page));
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<nothing>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;.txt"),
            std::string::npos);
  EXPECT_NE(page.find("<code>*&lt;nothing&gt;*</code>"), std::string::npos);
  // Over the whole page the line feed is the only control byte below 0x20; the carriage return in
  // a hit has to appear as an escape.
  for (char c : page) ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
  EXPECT_NE(page.find("data-set=\"1\"><td><a href=\"#set1\">1</a></td><td><code>*time*</code></td>"
                      "<td><code>time</code> <code>out</code></td><td class=\"n hits\" "
                      "data-hits=\"3\">3</td><td><code>Quorvendalis.hits.pattern1.html</code>"),
            std::string::npos);
  EXPECT_NE(page.find("data-hits=\"0\">0</td>"), std::string::npos);
  // The fourth set was left empty, so it counts as not in use and appears nowhere.
  EXPECT_EQ(page.find("set4"), std::string::npos);

  const std::string one = section(page, 1);
  EXPECT_EQ(count_of(one, "<div class=\"file\">"), 2u);
  EXPECT_EQ(count_of(one, "<tr class=\"hit\">"), 3u);
  EXPECT_NE(one.find("<code class=\"name\">a.txt</code><span class=\"count\">2 hits</span>"),
            std::string::npos);
  EXPECT_NE(one.find("<span class=\"count\">1 hit</span>"), std::string::npos);
  // Hit numbers run across sets and files, as on the console.
  EXPECT_NE(one.find("<td class=\"no\">1</td><td class=\"ln\">1</td><td class=\"text\">a "
                     "<mark>timeout</mark></td>"),
            std::string::npos);
  EXPECT_NE(
      one.find("<td class=\"no\">2</td><td class=\"ln\">2</td><td class=\"text\"><mark>time</mark> "
               "<mark>out</mark><span class=\"esc\">\\x0D</span></td>"),
      std::string::npos);
  EXPECT_NE(one.find("<td class=\"no\">4</td><td class=\"ln\">1</td><td class=\"text\"><mark>"
                     "timeout</mark> &amp; <mark>time</mark></td>"),
            std::string::npos);
  EXPECT_EQ(one.find("no hits"), std::string::npos);

  const std::string two = section(page, 2);
  EXPECT_NE(two.find("<p class=\"none\">no hits</p>"), std::string::npos);
  EXPECT_EQ(two.find("<tr class=\"hit\">"), std::string::npos);
  const std::string three = section(page, 3);
  EXPECT_NE(three.find("<td class=\"text\">x<span class=\"esc\">\\xFF</span></td>"),
            std::string::npos);
  // Set 3 has no nested patterns, so there is nothing to mark in its hits.
  EXPECT_EQ(three.find("<mark>"), std::string::npos);
  EXPECT_EQ(page.find("<section id=\"algorithms\">"), std::string::npos);
}

TEST(ReportPage, ShowsTheFirstHitsUpToItsLimitAndNamesTheHitFile) {
  Page p;
  p.collector.limit = 3;
  p.sets[0] = set_of("*", {});
  p.sets[1] = set_of("*b*", {});
  // Set 1 gets a1, a2, b1, b2, b3, c1 and a3, seven hits, of which the first three are shown. File
  // B therefore has one of its three hits on the page, and C and the second A have none and get no
  // block.
  const std::vector<FileReport> files = {
      {"A", 9, {{1, false, {{"a1", true}, {"a2", true}}}, {2, false, {}}}},
      {"B", 9, {{1, false, {{"b1", true}, {"b2", true}, {"b3", true}}}, {2, false, {{"b", true}}}}},
      {"C", 9, {{1, false, {{"c1", true}}}, {2, false, {}}}},
      {"A", 9, {{1, false, {{"a3", true}}}, {2, false, {}}}},
  };
  report(files, page_sink(&p.collector));
  const std::string page = p.write(0);
  const std::string one = section(page, 1);
  EXPECT_EQ(count_of(one, "<tr class=\"hit\">"), 3u);
  EXPECT_NE(one.find("<p class=\"cut\">Shown here: the first 3 of 7 hits. All of them are in the "
                     "hit file <code>Quorvendalis.hits.pattern1.html</code>.</p>"),
            std::string::npos);
  EXPECT_NE(one.find("<code class=\"name\">B</code><span class=\"count\">3 hits, the first 1 "
                     "shown</span>"),
            std::string::npos);
  EXPECT_EQ(one.find("b2"), std::string::npos);
  EXPECT_EQ(one.find(">C<"), std::string::npos);
  EXPECT_NE(one.find("data-set=\"1\">\n<h2>Set 1: <code>*</code><span class=\"count\">7 "
                     "hits</span>"),
            std::string::npos);
  // Set 2 is under its limit: no cut.
  const std::string two = section(page, 2);
  EXPECT_EQ(count_of(two, "<tr class=\"hit\">"), 1u);
  EXPECT_EQ(two.find("class=\"cut\""), std::string::npos);
  // Only files with a shown hit keep their name, once each.
  EXPECT_EQ(p.collector.nameCount, 2);
}

// However many hits come, the collector keeps the shown ones alone.
TEST(ReportPage, KeepsNoMoreThanItShows) {
  PageCollector c;
  const SearchSink sink = page_sink(&c);
  const std::string name(2000, 'n');
  const std::string line(900, 'x');
  for (int file = 0; file < 200; ++file) {
    sink.begin_file(sink.context, name.c_str());
    sink.file_decoded(sink.context, FileFigures{100, 100, 1.0});
    for (int set = 1; set <= 4; ++set) {
      sink.begin_set(sink.context, set);
      for (int k = 0; k < 100; ++k)
        sink.hits.take(sink.hits.context, ScanHit{line.data(), 900, true, k + 1, 0});
      sink.end_set(sink.context, SetFigures{set, false, 100, 0.0});
    }
  }
  EXPECT_EQ(c.sets[0].hits, 20000u);
  EXPECT_EQ(c.hitNumber, 80000u);
  for (const PageSetHits& s : c.sets) EXPECT_EQ(s.shownCount, kPageHitsPerSet);
  // 2,000 hits of each set lie in the first 20 files.
  EXPECT_EQ(c.nameCount, 20);
  // Room for the shown lines of 900 bytes and the 20 names of 2,000 bytes, with one byte more for
  // each.
  EXPECT_LE(c.used, 4u * kPageHitsPerSet * 901 + 20u * 2001);
  EXPECT_FALSE(c.shortOfMemory);
  // This collector is not inside a Page, so it has to be ended by hand.
  end_page(&c);
}

// Each figure of the final report stands on the page under the report's
// own words, with the same number.
TEST(ReportPage, HasEveryFigureOfTheFinalReport) {
  ReportFigures f;
  f.totals.timeStart = 1000;
  f.timeEnd = 1042;
  f.totals.clocksDecode = 123456.0;
  f.totals.clocksSearch = 7890.5;
  f.totals.TotalBytesEN = 5000000;
  f.totals.TotalBytesDE = 90000000;
  f.totals.hitsPattern[0] = 12345;
  f.totals.hadHitsPattern[0] = true;
  f.counters.TotalLinesENC = 3141592;
  f.counters.SearchAlgorithm_invocations_global_counter = 27182;
  f.counters.VIVA_Zentavik_invocations_global_counter = 1618;
  f.counters.Karp_RabinGLOBALhits = 42;
  f.counters.HorspoolGLOBALhits = 43;
  f.counters.clocksG = 250.0;
  f.counters.clocksGH = 125.0;
  Page p;
  p.sets[0] = set_of("*", {});
  // The figures are handed over directly, without a search before them.
  page_take_report(&p.collector, f);
  const std::string page = p.write(0);
  FILE* console = std::tmpfile();
  final_report(console, f);
  const std::string lines = quorvendalis_test::stream_contents(console);
  std::fclose(console);
  size_t start = 0;
  int figures = 0;
  // Takes the console report line by line. Lines without ": " carry no figure and are skipped; the
  // others are split at the first one into label and value.
  for (size_t end = lines.find('\n'); end != std::string::npos;
       start = end + 1, end = lines.find('\n', start)) {
    const std::string line = lines.substr(start, end - start);
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 2);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    const size_t unit = value.find_first_not_of("0123456789,");
    // "12KB/clock" on the console is "12 KB/clock" on the page.
    if (unit != std::string::npos && value[unit] != ' ')
      value = value.substr(0, unit) + ' ' + value.substr(unit);
    SCOPED_TRACE(line);
    // Label and value are looked for together in one table row, so the right number under the
    // wrong label does not pass.
    std::string row = "<th scope=\"row\">";
    row.append(line, 0, colon).append("</th><td class=\"n\">").append(value).append("</td>");
    EXPECT_NE(page.find(row), std::string::npos);
    ++figures;
  }
  // Guards the loop itself: had no line matched, it would have compared nothing and passed.
  EXPECT_EQ(figures, 12);
  EXPECT_NE(page.find("data-hits=\"12345\">12,345</td>"), std::string::npos);
  EXPECT_NE(page.find("class=\"status done\">The run completed"), std::string::npos);
}

// Two ways to stop. The first page has one file searched and a second that began but could not be
// decoded, so the page counts one file and 30 bytes and keeps the earlier hit. Since
// page_take_report is never called, it must say that there is no final report.
TEST(ReportPage, ARunThatStoppedShowsWhatWasSearched) {
  Page p;
  p.sets[0] = set_of("*", {});
  const std::vector<FileReport> files = {{"a.txt", 30, {{1, false, {{"before", true}}}}}};
  const SearchSink sink = page_sink(&p.collector);
  report(files, sink);
  sink.begin_file(sink.context, "b<1>.gz");
  sink.cant_decode(sink.context, "b<1>.gz", "b<1>.gz: failed \"gzclose\"");
  const std::string page = p.write(1);
  EXPECT_NE(
      page.find("<p id=\"status\" class=\"status failed\">The run did not complete (exit "
                "status 1): 1 listed file searched. It stopped at <code>b&lt;1&gt;.gz</code>: "
                "b&lt;1&gt;.gz: failed &quot;gzclose&quot; This page shows what was searched "
                "before it stopped.</p>"),
      std::string::npos);
  EXPECT_NE(section(page, 1).find(">before</td>"), std::string::npos);
  EXPECT_NE(page.find("<th scope=\"row\">Bytes decoded</th><td class=\"n\">30</td>"),
            std::string::npos);
  EXPECT_EQ(page.find("Total Lines encountered"), std::string::npos);
  EXPECT_NE(page.find("made no final report"), std::string::npos);

  // A file that cannot be opened is reported without a begin_file before it, so its name can only
  // come from the cant_open call.
  Page q;
  q.sets[0] = set_of("*", {});
  const SearchSink other = page_sink(&q.collector);
  other.cant_open(other.context, "gone&.txt");
  EXPECT_NE(q.write(1).find("It stopped at <code>gone&amp;.txt</code>, which cannot be opened."),
            std::string::npos);
}

// The tee hands the console exactly what it would get on its own.
TEST(TeeSink, FeedsBothSinksTheSameCalls) {
  const std::vector<FileReport> files = {
      {"a.txt", 12, {{1, false, {{"x", true}}}, {2, true, {{"y\r", true}, {"z", false}}}}},
      {"b.txt", 3, {{1, false, {}}, {2, true, {{"w", true}}}}},
      {"c.txt", 0, {}, true},
  };
  std::string alone;
  {
    sink_fixture::Console c;
    report(files, console_sink(&c.sink));
    alone = c.all();
  }
  sink_fixture::Console c;
  PageCollector page;
  // The sinks point back to c.sink and page, and tee_sink points to tee, so all three have to
  // outlive the report.
  TeeSink tee{console_sink(&c.sink), page_sink(&page)};
  report(files, tee_sink(&tee));
  EXPECT_EQ(c.all(), alone);
  EXPECT_EQ(page.hitNumber, c.sink.hitsSTATIC);
  EXPECT_EQ(page.sets[1].hits, c.totals.hitsPattern[1]);
  EXPECT_EQ(page.totals.TotalBytesDE, c.totals.TotalBytesDE);
  EXPECT_EQ(page.stop, kPageCantOpen);
  end_page(&page);
}

TEST(PageColours, EveryPairHasAContrastOfAtLeastFourAndAHalf) {
  // Known results come first: black on white gives 21, a colour on itself 1, and two neighbouring
  // greys fall on either side of 4.5. Only then does the function judge the page's own colours.
  EXPECT_NEAR(contrast_ratio(0x000000, 0xffffff), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(0x777777, 0x777777), 1.0, 1e-9);
  EXPECT_LT(contrast_ratio(0x777777, 0xffffff), 4.5);  // a grey that looks dark enough
  EXPECT_GT(contrast_ratio(0x767676, 0xffffff), 4.5);
  for (const PageColours& c : kPageColours) {
    SCOPED_TRACE(c.role);
    EXPECT_GE(contrast_ratio(c.text, c.background), 4.5);
  }
  // Text inside a mark or an escape stands on their backgrounds, and these
  // on the page's and the rows' backgrounds.
  EXPECT_GE(contrast_ratio(kPageColours[kColourEscape].text, kPageColours[kColourMark].background),
            4.5);
  EXPECT_GE(contrast_ratio(kPageColours[kColourLink].text, kPageColours[kColourText].background),
            4.5);
}

// Reads the number that directly follows each occurrence of key; strtod stops at the closing quote
// or the next letter. A key with no number after it would give 0.
std::vector<double> numbers_after(const std::string& s, const std::string& key) {
  std::vector<double> v;
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + 1))
    v.push_back(std::strtod(s.c_str() + at + key.size(), nullptr));
  return v;
}

std::string chart(const std::vector<AlgorithmBar>& bars) {
  FILE* f = std::tmpfile();
  write_bar_chart(f, bars.data(), static_cast<int32_t>(bars.size()));
  std::string out = quorvendalis_test::stream_contents(f);
  std::fclose(f);
  return out;
}

// The scale comes from the largest "most", here 400, and not from the largest figure, so that the
// range lines fit too. At 520 pixels for 400 clocks, 100 becomes 130 and 300 becomes 390.
TEST(BarChart, BarsRunAgainstTheLargestFigure) {
  const std::string svg = chart(
      {{"Horspool", 100, 90, 120}, {"Brute_Force", 300, 250, 400}, {"<Karp&Rabin>", 0, 0, 0}});
  EXPECT_EQ(svg.compare(0, 11, "<svg class="), 0);
  EXPECT_EQ(count_of(svg, "<g class=\"algorithm\">"), 3u);
  const std::vector<double> widths = numbers_after(svg, "class=\"bar\" x=\"190.0\" y=\"");
  EXPECT_EQ(widths.size(), 3u);
  const std::vector<double> w = numbers_after(svg, "\" width=\"");
  ASSERT_EQ(w.size(), 4u);  // the svg's own, then the bars'
  EXPECT_DOUBLE_EQ(w[1], 130.0);
  EXPECT_DOUBLE_EQ(w[2], 390.0);
  EXPECT_DOUBLE_EQ(w[3], 0.0);
  // The line from least to most: 90 to 120 of 400 over 520 pixels.
  const std::vector<double> starts = numbers_after(svg, "class=\"range\" d=\"M");
  EXPECT_DOUBLE_EQ(starts[0], 190.0 + 117.0);
  EXPECT_NE(svg.find("H346.0M"), std::string::npos);
  EXPECT_NE(svg.find(">&lt;Karp&amp;Rabin&gt;</text>"), std::string::npos);
  EXPECT_NE(svg.find(">300 clocks (250 to 400)</text>"), std::string::npos);
  EXPECT_NE(svg.find("<title"), std::string::npos);
}

// With no figure above zero there is no scale to divide by: the widths must be 0.0, the negative
// figure's too, and no "nan" may reach the page. Without any bars the chart keeps a height of 16
// and no groups.
TEST(BarChart, NothingToDrawIsStillAChart) {
  const std::string zero = chart({{"a", 0, 0, 0}, {"b", -5, -1, 0}});
  EXPECT_EQ(zero.find("nan"), std::string::npos);
  EXPECT_EQ(count_of(zero, "width=\"0.0\""), 2u);
  const std::string none = chart({});
  EXPECT_NE(none.find("height=\"16\""), std::string::npos);
  EXPECT_EQ(none.find("<g "), std::string::npos);
}

TEST(ReportPage, AnAlgorithmsSectionComesWithItsBars) {
  Page p;
  p.sets[0] = set_of("*", {});
  p.bars = {{"Horspool", 10, 9, 11}, {"Brute_Force", 30, 20, 40}};
  const std::string page = p.write(0);
  // Matches the heading and the start of the drawing in one piece, so the chart must follow its
  // heading directly. The section's place is between the figures and the first set's hits.
  const size_t at = page.find("<section id=\"algorithms\">\n<h2>Algorithms</h2>\n<svg ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_LT(page.find("<section id=\"figures\">"), at);
  EXPECT_LT(at, page.find("<section class=\"set-hits\""));
  EXPECT_EQ(count_of(page, "<rect class=\"bar\""), 2u);
}

}  // namespace
}  // namespace quorvendalis
