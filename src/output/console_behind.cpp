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

void start_console_behind(ConsoleBehind* c, FILE* out) {
  c->out = out;
  c->on = false;
  if (isatty(fileno(out)) == 1) return;
  std::fflush(out);
  start_hit_file(&c->records, out);
  c->on = write_hit_file_behind(&c->records, &c->behind);
  c->outPending = false;
}

void settle_console_behind(ConsoleBehind* c) {
  if (c->on && !flush_hit_file(&c->records)) c->on = false;
  c->outPending = true;
}

// The line goes out as it lies in the text: to the console in one write with
// its line feed. A final piece without a line feed gets one put after it, since
// the byte past the text is not ours to read.
// Where every line is a hit this is the run's busiest path: the number and
// its blank go out as one block, unlocked, since only the thread that runs
// the search writes the console.
void write_hit_line(FILE* out, ConsoleBehind* behind, HitFile* f, uint64_t number, const char* line,
                    int32_t len, bool hasLineFeed) {
  const size_t size = static_cast<size_t>(len);
  if (behind != nullptr && behind->on) {
    if (behind->outPending) {
      std::fflush(behind->out);
      behind->outPending = false;
    }
    append_hit_record(&behind->records, hit_number_text(&behind->number, number),
                      sizeof behind->number.text, false);
    append_hit_record(&behind->records, line, size, true);
  } else {
    HitNumberText shown;
    fwrite_unlocked(hit_number_text(&shown, number), 1, sizeof shown.text, out);
    if (hasLineFeed) {
      fwrite_unlocked(line, 1, size + 1, out);
    } else {
      fwrite_unlocked(line, 1, size, out);
      putc_unlocked('\n', out);
    }
  }
  append_hit_record(f, line, size, true);
}

void end_console_behind(ConsoleBehind* c) {
  settle_console_behind(c);
  end_hit_file_behind(&c->records);
  c->on = false;
}

}  // namespace quorvendalis
