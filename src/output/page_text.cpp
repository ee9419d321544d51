// SPDX-License-Identifier: Zlib
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report.h"

namespace quorvendalis {

namespace {

// The length of the strict UTF-8 sequence that starts s[0..n), its code
// point in *code; 0 where none starts there (no overlong forms, no
// surrogates, nothing past U+10FFFF).
int32_t utf8_length(const unsigned char* s, int32_t n, uint32_t* code) {
  const unsigned char c = s[0];
  if (c < 0x80) {
    *code = c;
    return 1;
  }
  int32_t more;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  uint32_t value;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    value = c & 0x0Fu;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    value = c & 0x07u;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (n <= more || s[1] < low || s[1] > high) return 0;
  for (int32_t k = 1; k <= more; ++k) {
    if (s[k] < 0x80 || s[k] > 0xBF) return 0;
    value = value << 6 | (s[k] & 0x3Fu);
  }
  *code = value;
  return more + 1;
}

// A byte that would not show, or would not stay text, as a visible escape of
// its own colour: \xHH; a C1 control as \uHHHH.
void put_escape(FILE* out, bool codePoint, unsigned value) {
  if (codePoint)
    std::fprintf(out, "<span class=\"esc\">\\u%04X</span>", value);
  else
    std::fprintf(out, "<span class=\"esc\">\\x%02X</span>", value);
}

// One byte of text below 0x80.
void put_ascii(FILE* out, unsigned char c) {
  switch (c) {
    case '&':
      std::fputs("&amp;", out);
      break;
    case '<':
      std::fputs("&lt;", out);
      break;
    case '>':
      std::fputs("&gt;", out);
      break;
    case '"':
      std::fputs("&quot;", out);
      break;
    case '\'':
      std::fputs("&#39;", out);
      break;
    case '\t':
      std::putc(c, out);
      break;
    default:
      if (c < 0x20 || c == 0x7F)
        put_escape(out, false, c);
      else
        std::putc(c, out);
  }
}

}  // namespace

// A sequence is marked as a whole where any of its bytes is, so that a mark
// never splits a character.
void write_html_text(FILE* out, const char* text, int32_t n, const bool* marked) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool open = false;
  int32_t i = 0;
  while (i < n) {
    uint32_t code = 0;
    int32_t len = utf8_length(s + i, n - i, &code);
    const bool valid = len > 0;
    if (!valid) len = 1;
    bool mark = false;
    for (int32_t k = 0; marked != nullptr && k < len; ++k) mark = mark || marked[i + k];
    if (mark != open) {
      std::fputs(mark ? "<mark>" : "</mark>", out);
      open = mark;
    }
    if (!valid)
      put_escape(out, false, s[i]);
    else if (code < 0x80)
      put_ascii(out, s[i]);
    else if (code < 0xA0)
      put_escape(out, true, code);  // the C1 controls
    else
      std::fwrite(s + i, 1, static_cast<size_t>(len), out);
    i += len;
  }
  if (open) std::fputs("</mark>", out);
}

// Each pattern is found by its prefix function, so that a line of repeats
// costs its length and not its length times the pattern's; the matches come
// in order of their ends, so each byte is marked once.
void mark_nested(const char* line, int32_t n, const PatternSet& set, bool* marked) {
  for (int32_t i = 0; i < n; ++i) marked[i] = false;
  int32_t border[kPatternFieldSize];
  for (const PatternField& field : set.nested) {
    const char* x = field.text;
    const int32_t m = field.len;
    if (m == 0) break;
    border[0] = 0;
    for (int32_t i = 1, k = 0; i < m; ++i) {
      while (k > 0 && x[i] != x[k]) k = border[k - 1];
      if (x[i] == x[k]) ++k;
      border[i] = k;
    }
    int32_t markedTo = 0;
    for (int32_t j = 0, k = 0; j < n; ++j) {
      while (k > 0 && line[j] != x[k]) k = border[k - 1];
      if (line[j] == x[k]) ++k;
      if (k == m) {
        const int32_t end = j + 1;
        for (int32_t i = end - m > markedTo ? end - m : markedTo; i < end; ++i) marked[i] = true;
        markedTo = end;
        k = border[k - 1];
      }
    }
  }
}

namespace {

double channel(uint32_t value) {
  const double c = static_cast<double>(value & 0xFFu) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(uint32_t rgb) {
  return 0.2126 * channel(rgb >> 16) + 0.7152 * channel(rgb >> 8) + 0.0722 * channel(rgb);
}

}  // namespace

double contrast_ratio(uint32_t a, uint32_t b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

}  // namespace quorvendalis
