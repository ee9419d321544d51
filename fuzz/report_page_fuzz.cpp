// SPDX-License-Identifier: Zlib
// The report page for any bytes of hit lines, a file name and a nested
// pattern: the page is strict UTF-8 with no control byte but line feeds and
// tabs, and each hit's text cell reads back to its line's bytes, with
// nothing in it but text, entities, the page's escapes and marks that cover
// every occurrence of the pattern.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "report.h"
#include "test_support.h"

namespace {

using namespace quorvendalis;
using quorvendalis_fuzz::check;

void put_utf8(std::string* out, uint32_t code) {
  if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | code >> 6));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The bytes of a text cell and which of them are marked; false for
// anything a browser would not read as the page's text.
bool read_cell(const std::string& h, std::string* bytes, std::vector<bool>* marks) {
  static const char* const kEntities[][2] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
  static const char kEsc[] = "<span class=\"esc\">";
  bool inMark = false;
  size_t i = 0;
  auto push = [&](const std::string& s) {
    bytes->append(s);
    marks->insert(marks->end(), s.size(), inMark);
  };
  while (i < h.size()) {
    if (h.compare(i, 6, "<mark>") == 0 && !inMark) {
      inMark = true;
      i += 6;
    } else if (h.compare(i, 7, "</mark>") == 0 && inMark) {
      inMark = false;
      i += 7;
    } else if (h.compare(i, sizeof kEsc - 1, kEsc) == 0) {
      const size_t at = i + sizeof kEsc - 1;
      const size_t end = h.find("</span>", at);
      if (end == std::string::npos) return false;
      const std::string e = h.substr(at, end - at);
      const unsigned long v = std::strtoul(e.c_str() + 2, nullptr, 16);
      if (e.size() == 4 && e.compare(0, 2, "\\x") == 0 && (v < 0x20 || v >= 0x7F)) {
        push(std::string(1, static_cast<char>(v)));
      } else if (e.size() == 6 && e.compare(0, 2, "\\u") == 0 && v >= 0x80 && v < 0xA0) {
        std::string s;
        put_utf8(&s, static_cast<uint32_t>(v));
        push(s);
      } else {
        return false;
      }
      i = end + 7;
    } else if (h[i] == '&') {
      bool found = false;
      for (const auto& e : kEntities) {
        const size_t n = std::strlen(e[0]);
        if (h.compare(i, n, e[0]) == 0) {
          push(e[1]);
          i += n;
          found = true;
          break;
        }
      }
      if (!found) return false;
    } else if (h[i] == '<' || h[i] == '>' || h[i] == '"' || h[i] == '\'') {
      return false;
    } else {
      push(std::string(1, h[i]));
      ++i;
    }
  }
  return !inMark;
}

}  // namespace

// The input: the pattern's length in its first byte, the pattern, then the
// file's name up to a line feed and the hit lines, one a line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t m = static_cast<unsigned char>(in[0]) % 8;
  if (size < 1 + m) return 0;
  PatternSet sets[4] = {};
  sets[0].mask.text[0] = '*';
  sets[0].mask.len = 1;
  std::memcpy(sets[0].nested[0].text, in.data() + 1, m);
  sets[0].nested[0].len = static_cast<int32_t>(m);
  const std::string rest = in.substr(1 + m);
  const size_t nameEnd = rest.find('\n');
  const std::string name = rest.substr(0, nameEnd).c_str();
  std::vector<std::string> lines;
  if (nameEnd != std::string::npos) {
    size_t at = nameEnd + 1;
    while (at <= rest.size() && lines.size() < 64) {
      size_t end = rest.find('\n', at);
      if (end == std::string::npos) end = rest.size();
      // Hit lines are at most 960 bytes; the page keeps that much of each.
      lines.push_back(rest.substr(at, end - at < 1000 ? end - at : 1000));
      at = end + 1;
    }
  }
  PageCollector page;
  page.limit = 16;
  const SearchSink sink = page_sink(&page);
  sink.begin_file(sink.context, name.c_str());
  sink.file_decoded(sink.context, FileFigures{size, static_cast<int32_t>(size), 1.0});
  sink.begin_set(sink.context, 1);
  for (size_t k = 0; k < lines.size(); ++k) {
    const ScanHit hit{lines[k].data(), static_cast<int32_t>(lines[k].size()), true,
                      static_cast<int64_t>(k + 1), 0};
    sink.hits.take(sink.hits.context, hit);
  }
  sink.end_set(sink.context, SetFigures{1, m != 0, static_cast<int32_t>(lines.size()), 0.0});
  char* text = nullptr;
  size_t textSize = 0;
  FILE* out = open_memstream(&text, &textSize);
  check(out != nullptr, "memory stream");
  PageReport report;
  report.page = &page;
  report.sets = sets;
  report.status = 0;
  check(write_report_page(out, report), "page written");
  std::fclose(out);
  const std::string html(text, textSize);
  std::free(text);
  end_page(&page);

  check(quorvendalis_test::strict_utf8(html), "the page is UTF-8");
  for (char c : html)
    check(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t', "no control byte");
  const std::string open = "<td class=\"text\">";
  size_t at = 0;
  size_t shown = 0;
  for (size_t k = 0; (at = html.find(open, at)) != std::string::npos; ++k, ++shown) {
    at += open.size();
    const size_t end = html.find("</td>", at);
    check(end != std::string::npos && k < lines.size(), "a cell for each shown hit");
    std::string bytes;
    std::vector<bool> marks;
    check(read_cell(html.substr(at, end - at), &bytes, &marks), "the cell is text");
    check(bytes == lines[k], "the cell reads back to its line");
    const std::string& x = lines[k];
    const std::string p(sets[0].nested[0].text, m);
    for (size_t f = m == 0 ? std::string::npos : x.find(p); f != std::string::npos;
         f = x.find(p, f + 1))
      for (size_t i = f; i < f + m; ++i) check(marks[i], "every occurrence is marked");
    at = end;
  }
  check(shown == (lines.size() < 16 ? lines.size() : 16), "the shown hits");
  return 0;
}
