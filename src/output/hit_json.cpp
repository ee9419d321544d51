// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "json_text.h"
#include "output.h"
#include "report.h"

namespace quorvendalis {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more;
    // The range the second byte must fall in. The lead bytes E0, ED, F0 and F4 narrow it, since
    // overlong forms, surrogates and values past the limit show there: ED A0 80 would be U+D800,
    // so ED caps this byte at 9F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // n - i bytes are left and the sequence needs more + 1. With two left and more at 2, 2 <= 2
    // refuses the cut sequence before s[i + 2] is read past the end.
    if (n - i <= more) return false;
    if (s[i + 1] < low || s[i + 1] > high) return false;
    for (size_t k = 2; k <= more; ++k)
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    i += more + 1;
  }
  return true;
}

// Three bytes become four digits of six bits; missing bytes count as zero and = replaces the
// digits they alone would fill. The single byte 4D gives v = 4D0000, digits 19 and 16, so TQ==.
void put_base64(FILE* out, const unsigned char* s, size_t n) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t a = s[i];
    const uint32_t b = i + 1 < n ? s[i + 1] : 0;
    const uint32_t c = i + 2 < n ? s[i + 2] : 0;
    const uint32_t v = a << 16 | b << 8 | c;
    std::putc(kDigits[v >> 18 & 63], out);
    std::putc(kDigits[v >> 12 & 63], out);
    std::putc(i + 1 < n ? kDigits[v >> 6 & 63] : '=', out);
    std::putc(i + 2 < n ? kDigits[v & 63] : '=', out);
  }
}

// The escapes of a JSON string; every other byte of valid UTF-8 stands as it
// is.
void put_string(FILE* out, const unsigned char* s, size_t n) {
  std::putc('"', out);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = s[i];
    switch (c) {
      case '"':
        std::fputs("\\\"", out);
        break;
      case '\\':
        std::fputs("\\\\", out);
        break;
      case '\n':
        std::fputs("\\n", out);
        break;
      case '\r':
        std::fputs("\\r", out);
        break;
      case '\t':
        std::fputs("\\t", out);
        break;
      case '\b':
        std::fputs("\\b", out);
        break;
      case '\f':
        std::fputs("\\f", out);
        break;
      default:
        if (c < 0x20)
          std::fprintf(out, "\\u%04x", c);
        else
          std::putc(c, out);
    }
  }
  std::putc('"', out);
}

}  // namespace

// Does not check the bytes; json_text_is_utf8 tells a caller beforehand whether they fit.
void put_json_text(FILE* out, const char* text, size_t n) {
  put_string(out, reinterpret_cast<const unsigned char*>(text), n);
}

bool json_text_is_utf8(const char* text, size_t n) {
  return is_utf8(reinterpret_cast<const unsigned char*>(text), n);
}

void put_json_field(FILE* out, const char* key, const char* text, size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // Tested before anything is written, because the key's own name depends on the result. The key
  // goes out unescaped.
  if (is_utf8(s, n)) {
    std::fprintf(out, "\"%s\": ", key);
    put_string(out, s, n);
  } else {
    std::fprintf(out, "\"%s_base64\": \"", key);
    put_base64(out, s, n);
    std::putc('"', out);
  }
}

void write_hit_json(FILE* out, uint64_t number, const char* fileName, int set, const ScanHit& hit) {
  std::fprintf(out, "{\"hit\": %llu, ", static_cast<unsigned long long>(number));
  put_json_field(out, "file", fileName, std::strlen(fileName));
  std::fprintf(out, ", \"set\": %d, ", set);
  // A line feed in the hit's text comes out escaped or encoded, so the object stays on one output
  // line. The length must not be negative: the cast would make it huge.
  put_json_field(out, "text", hit.line, static_cast<size_t>(hit.len));
  std::fprintf(out, ", \"line\": %lld, \"offset\": %lld}\n", static_cast<long long>(hit.lineNumber),
               static_cast<long long>(hit.offset));
}

}  // namespace quorvendalis
