#include <cstdio>
#include <cstring>

#include "output.h"

namespace quorvendalis {

const char* const kHitFileNames[4] = {
    "Quorvendalis.hits.pattern1.html", "Quorvendalis.hits.pattern2.html",
    "Quorvendalis.hits.pattern3.html", "Quorvendalis.hits.pattern4.html"};

namespace {

// The header is one line: nine pieces with nothing between them, then CRLF.
const char* const kHeaderPieces[] = {
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
    "<html><head><title>Quorvendalis Hits</title>",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
    "</head>",
    "<body ",
    // clang-format off
    "style=\"background-image: url(./Quorvendalis.gif); color: rgb(0, 200, 221); background-color: rgb(35, 35, 35);\"",
    // clang-format on
    "alink=\"#003366\" link=\"#006699\" vlink=\"#003366\">",
    "<font color=\"#7788AA\" face=\"Courier New, Courier, mono\">",
    "<pre>",
    "\r\n",
};

const char* const kFooterPieces[] = {"</pre>", "</font>", "</body>", "</html>"};

bool write_pieces(FILE* f, const char* const* pieces, size_t count) {
  bool ok = true;
  for (size_t i = 0; i < count; ++i) {
    size_t len = std::strlen(pieces[i]);
    if (std::fwrite(pieces[i], 1, len, f) != len) ok = false;
  }
  return ok;
}

}  // namespace

bool write_hit_file_header(FILE* f) {
  return write_pieces(f, kHeaderPieces, sizeof kHeaderPieces / sizeof kHeaderPieces[0]);
}

bool write_hit_file_footer(FILE* f) {
  return write_pieces(f, kFooterPieces, sizeof kFooterPieces / sizeof kFooterPieces[0]);
}

}  // namespace quorvendalis
