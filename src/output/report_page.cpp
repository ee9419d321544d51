// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "report.h"

namespace quorvendalis {

// Each pair keeps a contrast of at least 4.5 to 1, which the tests check;
// the bars count as text, though a graphic needs only 3 to 1.
const PageColours kPageColours[kColourCount] = {
    {"text", 0x1b1b1b, 0xffffff},        {"muted", 0x4a4a4a, 0xffffff},
    {"heading", 0x1b1b1b, 0xe6ebf1},     {"code", 0x1b1b1b, 0xf1f1f1},
    {"mark", 0x1b1b1b, 0xffd95a},        {"escape", 0x8a1500, 0xfbe4de},
    {"done", 0x11552b, 0xe3f3e7},        {"failed", 0x8a1500, 0xfde8e4},
    {"cut", 0x5a3d00, 0xfff1cc},         {"link", 0x0a4a94, 0xffffff},
    {"line number", 0x4a4a4a, 0xf5f6f8}, {"bar", 0x1f5aa6, 0xffffff},
};

namespace {

// The enumerator is the row's index in kPageColours, so the rows must keep the order of
// PageColour: a row added or moved on one side alone would give other parts of the page the wrong
// pair.
unsigned fg(PageColour c) { return kPageColours[c].text; }
unsigned bg(PageColour c) { return kPageColours[c].background; }

// The digits go into the caller's buffer, so a call that prints two numbers at once gives each its
// own; with a shared one, the second number would overwrite the first.
const char* grouped(uint64_t value, char* buffer) { return _ui64toaVORPcomma(value, buffer, 10); }

// For text with nothing to highlight: the null stands where put_group passes its array of marks.
void put_text(FILE* out, const char* s, int32_t n) { write_html_text(out, s, n, nullptr); }

void put_field(FILE* out, const PatternField& field) {
  std::fputs("<code>", out);
  put_text(out, field.text, field.len);
  std::fputs("</code>", out);
}

// The sheet is a printf format: a literal percent is doubled, so 100%% comes out as 100%, and each
// %06x takes the next argument, the background before the text in a pair. A rule that is moved,
// added or dropped needs the same done to its arguments. The width of six keeps leading zeros:
// 0x0a4a94 gives #0a4a94, where a plain %x would give five digits.
void put_style(FILE* out) {
  std::fprintf(out,
               "<style>\n"
               "html{background:#%06x;color:#%06x}\n"
               "body{margin:0;font:16px/1.5 system-ui,\"DejaVu Sans\",\"Liberation "
               "Sans\",Arial,sans-serif}\n"
               "main{max-width:1120px;margin:0 auto;padding:24px 32px}\n"
               "h1{font-size:28px;margin:0 0 16px}\n"
               "h2{font-size:22px;margin:36px 0 10px;padding-bottom:4px;"
               "border-bottom:2px solid #c5ccd6}\n"
               "h3{font-size:16px;margin:22px 0 6px;font-weight:600}\n"
               "code,td.text{font-family:\"DejaVu Sans Mono\",\"Liberation "
               "Mono\",Menlo,Consolas,monospace;font-size:14px}\n"
               "code{background:#%06x;color:#%06x;padding:1px 4px;border-radius:3px;"
               "overflow-wrap:anywhere}\n"
               "table{border-collapse:collapse;width:100%%}\n"
               "th{background:#%06x;color:#%06x;text-align:left;padding:6px 10px}\n"
               "td{padding:4px 10px;border-bottom:1px solid #dde2e8;vertical-align:top}\n"
               "table.figures{width:auto;min-width:640px}\n"
               "table.figures th{font-weight:normal;padding-right:40px}\n"
               "td.n,th.n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}\n"
               "td.text{white-space:pre-wrap;overflow-wrap:anywhere}\n"
               "td.ln,td.no{background:#%06x;color:#%06x;text-align:right;white-space:nowrap;"
               "width:1%%;font-variant-numeric:tabular-nums}\n"
               "mark{background:#%06x;color:#%06x;border-radius:2px}\n"
               ".esc{background:#%06x;color:#%06x;border-radius:3px;padding:0 2px;"
               "font-size:0.85em}\n"
               ".status{padding:10px 14px;border-radius:4px;font-weight:600}\n"
               ".done{background:#%06x;color:#%06x}\n"
               ".failed{background:#%06x;color:#%06x}\n"
               ".cut{background:#%06x;color:#%06x;padding:8px 12px;border-radius:4px}\n"
               "a{color:#%06x}\n"
               ".none,.count{color:#%06x}\n"
               ".none{font-style:italic}\n"
               ".count{font-weight:normal;font-size:16px;margin-left:8px}\n"
               "svg text{font:14px system-ui,\"DejaVu Sans\",Arial,sans-serif}\n"
               "</style>\n",
               bg(kColourText), fg(kColourText), bg(kColourCode), fg(kColourCode),
               bg(kColourHeading), fg(kColourHeading), bg(kColourLineNumber), fg(kColourLineNumber),
               bg(kColourMark), fg(kColourMark), bg(kColourEscape), fg(kColourEscape),
               bg(kColourDone), fg(kColourDone), bg(kColourFailed), fg(kColourFailed),
               bg(kColourCut), fg(kColourCut), fg(kColourLink), fg(kColourMuted));
}

// "1 hit", "2,000 hits".
void put_hits(FILE* out, uint64_t hits) {
  char b[kNumberBufferSize];
  std::fprintf(out, "%s hit%s", grouped(hits, b), hits == 1 ? "" : "s");
}

// A set with an empty mask is not part of the run. The table of sets and the sections of hits both
// ask this, so each link in the table has a section to lead to.
bool in_use(const PatternSet& set) { return set.mask.len != 0; }

// Here n counts from 0. Once the run has made its final report, the count is the report's own, so
// that page and report agree; before that, it is what the collector has counted so far.
uint64_t set_hits(const PageReport& r, int n) {
  const PageCollector& p = *r.page;
  return p.reported ? p.figures.totals.hitsPattern[n] : p.sets[n].hits;
}

// The collector's strings are offsets into one block of bytes. An absent string, or a block that
// was never allocated, reads as an empty string, so callers can take its length without a test.
const char* page_bytes(const PageCollector& p, uint32_t at) {
  return at == kPageNoText || p.bytes == nullptr ? "" : p.bytes + at;
}

// Whether the run completed is told by its final report, not by its exit status. A report with
// status 0 is shown as done; a report with status 2 reads "completed with exit status 2" in the
// colours of a failure; with no report the run did not complete, even if the status is 0.
void put_status(FILE* out, const PageReport& r) {
  const PageCollector& p = *r.page;
  char b[kNumberBufferSize];
  const bool done = p.reported;
  std::fprintf(out, "<p id=\"status\" class=\"status %s\">",
               done && r.status == 0 ? "done" : "failed");
  if (done && r.status == 0)
    std::fprintf(out, "The run completed");
  else if (done)
    std::fprintf(out, "The run completed with exit status %d", r.status);
  else
    std::fprintf(out, "The run did not complete (exit status %d)", r.status);
  std::fprintf(out, ": %s listed file%s searched.", grouped(p.files, b), p.files == 1 ? "" : "s");
  if (p.stop != kPageRan) {
    std::fputs(" It stopped at <code>", out);
    const char* name = page_bytes(p, p.stopName);
    put_text(out, name, static_cast<int32_t>(std::strlen(name)));
    std::fputs("</code>", out);
    // A file that cannot be opened gets a fixed ending. Any other stop ends in the stored message,
    // with no full stop added after it.
    if (p.stop == kPageCantOpen) {
      std::fputs(", which cannot be opened.", out);
    } else {
      std::fputs(": ", out);
      const char* message = page_bytes(p, p.stopMessage);
      put_text(out, message, static_cast<int32_t>(std::strlen(message)));
    }
  }
  if (!done) std::fputs(" This page shows what was searched before it stopped.", out);
  std::fputs("</p>\n", out);
  // This does not depend on the status above: a run that completed can still have hits that the
  // page lacks.
  if (p.shortOfMemory)
    std::fputs(
        "<p class=\"status failed\">Some hits could not be kept for this page for want of "
        "memory; the hit files hold every hit.</p>\n",
        out);
}

void put_sets(FILE* out, const PageReport& r) {
  std::fputs(
      "<section id=\"sets\">\n<h2>Pattern sets</h2>\n<table>\n<thead><tr><th>Set</th>"
      "<th>Mask</th><th>Nested patterns</th><th class=\"n\">Hits</th><th>Hit file</th></tr>"
      "</thead>\n<tbody>\n",
      out);
  for (int n = 0; n < 4; ++n) {
    const PatternSet& set = r.sets[n];
    if (!in_use(set)) continue;
    char b[kNumberBufferSize];
    const uint64_t hits = set_hits(r, n);
    // Arrays count the sets from 0 and the page counts them from 1, so index 0 links to #set1, the
    // id that put_set_hits gives its section.
    std::fprintf(out, "<tr class=\"set\" data-set=\"%d\"><td><a href=\"#set%d\">%d</a></td><td>",
                 n + 1, n + 1, n + 1);
    put_field(out, set.mask);
    std::fputs("</td><td>", out);
    bool any = false;
    for (const PatternField& nested : set.nested) {
      // The first empty field ends the list: with fields "a", "", "b" only "a" is shown.
      if (nested.len == 0) break;
      if (any) std::fputs(" ", out);
      put_field(out, nested);
      any = true;
    }
    if (!any) std::fputs("<span class=\"none\">none</span>", out);
    // The attribute holds the plain digits and the cell the grouped ones, as 2000 and 2,000, so a
    // program that reads the page need not strip commas.
    std::fprintf(
        out, "</td><td class=\"n hits\" data-hits=\"%llu\">%s</td><td><code>%s</code></td></tr>\n",
        static_cast<unsigned long long>(hits), grouped(hits, b), kHitFileNames[n]);
  }
  std::fputs("</tbody>\n</table>\n</section>\n", out);
}

// The label and the unit go out as HTML without escaping, so they must be fixed text free of
// markup characters. An empty unit also drops the space before it.
void put_figure(FILE* out, const char* label, uint64_t value, const char* unit) {
  char b[kNumberBufferSize];
  std::fprintf(out, "<tr><th scope=\"row\">%s</th><td class=\"n\">%s%s%s</td></tr>\n", label,
               grouped(value, b), unit[0] != '\0' ? " " : "", unit);
}

// The final report's figures under its own words, from the same value that
// it prints; a run that did not complete has only the totals of what it
// searched.
void put_figures(FILE* out, const PageReport& r) {
  const PageCollector& p = *r.page;
  const RunTotals& t = p.reported ? p.figures.totals : p.totals;
  std::fputs("<section id=\"figures\">\n<h2>Figures</h2>\n<table class=\"figures\">\n<tbody>\n",
             out);
  put_figure(out, "Listed files searched", p.files, "");
  put_figure(out, "Bytes read", t.TotalBytesEN, "");
  put_figure(out, "Bytes decoded", t.TotalBytesDE, "");
  put_figure(out, "Total Rough Upload and Decode time", clocks_figure(t.clocksDecode), "clocks");
  put_figure(out, "Total Rough Search time", clocks_figure(t.clocksSearch), "clocks");
  // A rate needs a time other than 0. The test is on the same figure that the row above prints, so
  // no speed ever stands below a decode time of 0.
  if (clocks_figure(t.clocksDecode) != 0) {
    put_figure(out, "Overall decode performance (EN)", kb_per_clock(t.TotalBytesEN, t.clocksDecode),
               "KB/clock");
    put_figure(out, "Overall decode performance (DE)", kb_per_clock(t.TotalBytesDE, t.clocksDecode),
               "KB/clock");
  }
  // The counters are filled in only by the final report; without one, these rows are left out
  // rather than shown as zeros, and a note below the table says so.
  if (p.reported) {
    const ScanCounters& f = p.figures.counters;
    // This row does not go through put_figure, which takes an unsigned value: a difference below
    // zero would come out there as a huge number.
    std::fprintf(out, "<tr><th scope=\"row\">Total time</th><td class=\"n\">%d seconds</td></tr>\n",
                 p.figures.timeEnd - t.timeStart);
    put_figure(out, "Total Lines encountered", f.TotalLinesENC, "");
    put_figure(out, "Total Search(non-mask) function invocations",
               f.SearchAlgorithm_invocations_global_counter, "");
    put_figure(out, "Total Search(MASK i.e. wildcard) function invocations",
               f.VIVA_Zentavik_invocations_global_counter, "");
    put_figure(out, "Total Karp_Rabin(whole chunks, not lines) hits", f.Karp_RabinGLOBALhits, "");
    put_figure(out, "Total Karp_Rabin(whole chunks, not lines) time", clocks_figure(f.clocksG),
               "clocks");
    // The whole-chunk searches run over decoded text, so their rates divide the decoded bytes, not
    // the bytes read, by their own clocks.
    if (clocks_figure(f.clocksG) != 0)
      put_figure(out, "Total Karp_Rabin(whole chunks, not lines) performance",
                 kb_per_clock(t.TotalBytesDE, f.clocksG), "KB/clock");
    put_figure(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) hits",
               f.HorspoolGLOBALhits, "");
    put_figure(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) time",
               clocks_figure(f.clocksGH), "clocks");
    if (clocks_figure(f.clocksGH) != 0)
      put_figure(out, "Total Boyer-Moore-Horspool(whole chunks, not lines) performance",
                 kb_per_clock(t.TotalBytesDE, f.clocksGH), "KB/clock");
  }
  std::fputs("</tbody>\n</table>\n", out);
  if (!p.reported)
    std::fputs(
        "<p class=\"none\">The run made no final report: its line and call counts are not "
        "known.</p>\n",
        out);
  std::fputs("</section>\n", out);
}

void put_algorithms(FILE* out, const PageReport& r) {
  std::fputs("<section id=\"algorithms\">\n<h2>Algorithms</h2>\n", out);
  write_bar_chart(out, r.algorithms, r.algorithmCount);
  std::fputs("</section>\n", out);
}

// A group is one file's stretch of the set's kept hits, given as a start and a count into s.shown,
// so g must come from the same set as s.
void put_group(FILE* out, const PageCollector& p, const PatternSet& set, const PageGroup& g,
               const PageSetHits& s) {
  std::fputs("<div class=\"file\">\n<h3><code class=\"name\">", out);
  const char* name = page_bytes(p, p.names[g.file]);
  put_text(out, name, static_cast<int32_t>(std::strlen(name)));
  std::fputs("</code><span class=\"count\">", out);
  // The larger count is taken, so the heading never claims fewer hits than the rows below it. With
  // 10 hits and 3 shown it reads "10 hits, the first 3 shown"; with a count of 0 and 3 shown it
  // reads "3 hits".
  const int32_t hits = g.hits > g.shown ? g.hits : g.shown;
  put_hits(out, static_cast<uint64_t>(hits));
  if (hits > g.shown) {
    char b[kNumberBufferSize];
    std::fprintf(out, ", the first %s shown", grouped(static_cast<uint64_t>(g.shown), b));
  }
  std::fputs(
      "</span></h3>\n<table class=\"hits\">\n<thead><tr><th class=\"n\">Hit</th><th "
      "class=\"n\">Line</th><th>Text</th></tr></thead>\n<tbody>\n",
      out);
  // One array serves all the rows, so mark_nested must run for a row before its text is written,
  // or the marks of the row before would show. It has a place for each byte, so a kept text may
  // not be longer than kPageMostText.
  bool marked[kPageMostText];
  // The index runs over the whole set's array: a group with first 5 and shown 3 prints entries 5,
  // 6 and 7.
  for (int32_t i = g.first; i < g.first + g.shown; ++i) {
    const PageHit& h = s.shown[i];
    char number[kNumberBufferSize];
    char line[kNumberBufferSize];
    std::fprintf(
        out,
        "<tr class=\"hit\"><td class=\"no\">%s</td><td class=\"ln\">%s</td><td class=\"text\">",
        grouped(h.number, number), grouped(static_cast<uint64_t>(h.lineNumber), line));
    const char* text = page_bytes(p, h.text);
    mark_nested(text, h.len, set, marked);
    write_html_text(out, text, h.len, marked);
    std::fputs("</td></tr>\n", out);
  }
  std::fputs("</tbody>\n</table>\n</div>\n", out);
}

void put_set_hits(FILE* out, const PageReport& r, int n) {
  const PageCollector& p = *r.page;
  const PatternSet& set = r.sets[n];
  const PageSetHits& s = p.sets[n];
  const uint64_t hits = set_hits(r, n);
  std::fprintf(out,
               "<section class=\"set-hits\" id=\"set%d\" data-set=\"%d\">\n<h2>Set %d: ", n + 1,
               n + 1, n + 1);
  put_field(out, set.mask);
  std::fputs("<span class=\"count\">", out);
  put_hits(out, hits);
  std::fputs("</span></h2>\n", out);
  // This return skips the end of the function, so it closes the section itself.
  if (hits == 0) {
    std::fputs("<p class=\"none\">no hits</p>\n</section>\n", out);
    return;
  }
  // The notice appears only when the page holds fewer hits than the set has: 500 kept of 2,000
  // gives "the first 500 of 2,000 hits", while 2,000 of 2,000 gives nothing.
  if (static_cast<uint64_t>(s.shownCount) < hits) {
    char shown[kNumberBufferSize];
    char all[kNumberBufferSize];
    std::fprintf(out,
                 "<p class=\"cut\">Shown here: the first %s of %s hits. All of them are in the "
                 "hit file <code>%s</code>.</p>\n",
                 grouped(static_cast<uint64_t>(s.shownCount), shown), grouped(hits, all),
                 kHitFileNames[n]);
  }
  for (int32_t k = 0; k < s.groupCount; ++k) put_group(out, p, set, s.groups[k], s);
  std::fputs("</section>\n", out);
}

}  // namespace

// The caller opens and closes the file. No single write is checked on the way, since a stream's
// error flag stays set once a write fails; the one test at the end covers them all.
bool write_report_page(FILE* out, const PageReport& r) {
  // The policy lets the page load nothing and run no script; only inline styles are allowed. A
  // script, an image file or a linked style sheet added to the page would be blocked by the
  // browser until the policy is changed too.
  std::fputs(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Quorvendalis report</title>\n",
      out);
  put_style(out);
  std::fputs("</head>\n<body>\n<main>\n<h1>Quorvendalis report</h1>\n", out);
  put_status(out, r);
  put_sets(out, r);
  put_figures(out, r);
  if (r.algorithmCount > 0) put_algorithms(out, r);
  for (int n = 0; n < 4; ++n)
    if (in_use(r.sets[n])) put_set_hits(out, r, n);
  std::fputs("</main>\n</body>\n</html>\n", out);
  // The flush comes before the test: a full disk may show only when the last buffered bytes are
  // written out.
  std::fflush(out);
  return std::ferror(out) == 0;
}

}  // namespace quorvendalis
