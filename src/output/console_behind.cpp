// SPDX-License-Identifier: Zlib
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "output.h"

namespace quorvendalis {

// Counting on is adding one to the last digit and carrying past the nines;
// the commas stay where they are. Any other step is formatted anew.
const char* hit_number_text(HitNumberText* t, uint64_t number) {
  constexpr int kLast = static_cast<int>(sizeof t->text) - 2;
  // A stored number of 0 forces the full formatting, so counting on starts only from digits
  // already in the text.
  if (t->number == 0 || number != t->number + 1) {
    char full[kNumberBufferSize];
    _ui64toaVORPzerocomma(number, full, 10);
    std::memcpy(t->text, full + kNineDigitsOffset, sizeof t->text - 1);
    t->text[sizeof t->text - 1] = ' ';
  } else {
    // From 1,999 to 2,000 three nines turn to zeros, the comma is passed over, and the 1 becomes 2
    // and ends the loop.
    for (int i = kLast; i >= 0; --i) {
      if (t->text[i] == ',') continue;
      if (t->text[i] != '9') {
        ++t->text[i];
        break;
      }
      t->text[i] = '0';
    }
  }
  t->number = number;
  return t->text;
}

void start_console_behind(ConsoleBehind* c) {
  c->on = false;
  if (isatty(STDOUT_FILENO) == 1) return;
  // Text already waiting in stdout must reach the descriptor before the records, which bypass
  // stdio once the writer has started.
  std::fflush(stdout);
  start_hit_file(&c->records, stdout);
  c->on = write_hit_file_behind(&c->records, &c->behind);
  c->stdoutPending = false;
}

void settle_console_behind(ConsoleBehind* c) {
  // After a failed flush, later hits take the write_hit_line path.
  if (c->on && !flush_hit_file(&c->records)) c->on = false;
  c->stdoutPending = true;
}

void write_hit_line_behind(HitFile* f, ConsoleBehind* c, uint64_t number, const char* line,
                           int32_t len, bool hasLineFeed) {
  if (!c->on) {
    write_hit_line(f, number, line, len, hasLineFeed);
    return;
  }
  // Whatever was printed through stdio since the last settling goes out first, or these records
  // would overtake it.
  if (c->stdoutPending) {
    std::fflush(stdout);
    c->stdoutPending = false;
  }
  const size_t size = static_cast<size_t>(len);
  append_hit_record(&c->records, hit_number_text(&c->number, number), sizeof c->number.text, false);
  append_hit_record(&c->records, line, size, true);
  // The record gets its line feed here in either case, so hasLineFeed matters only on the path
  // above.
  append_hit_record(f, line, size, true);
}

void end_console_behind(ConsoleBehind* c) {
  settle_console_behind(c);
  end_hit_file_behind(&c->records);
  c->on = false;
}

}  // namespace quorvendalis
