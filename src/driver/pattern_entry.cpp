// SPDX-License-Identifier: Zlib
#include <cstdio>
#include <cstring>

#include "driver.h"

namespace quorvendalis {

namespace {

// Reads one answer up to its line feed. End of input counts as the end of
// the answer, so an answer cut off by it keeps what was typed. Returns false
// for an answer that does not fit its field.
bool read_answer(FILE* in, PatternField* field) {
  int32_t len = 0;
  for (;;) {
    int c = std::getc(in);
    if (c == EOF || c == '\n') break;
    if (len == kPatternMaxLen) return false;
    field->text[len++] = static_cast<char>(c);
  }
  field->text[len] = '\0';
  field->len = len;
  return true;
}

// Takes the answer to the prompt just printed; the prompt is on the screen
// before the program waits.
bool answer(FILE* in, FILE* out, PatternField* field) {
  std::fflush(out);
  if (read_answer(in, field)) return true;
  std::fprintf(out, "Quorvendalis: Pattern longer than 256 characters refused.\n");
  return false;
}

}  // namespace

int read_pattern_sets(FILE* in, FILE* out, PatternSet sets[4]) {
  std::memset(sets, 0, 4 * sizeof(PatternSet));
  for (int n = 0; n < 4; ++n) {
    std::fprintf(out, "Input Pattern%d(hit only 'Enter' to skip): ", n + 1);
    if (!answer(in, out, &sets[n].mask)) return 1;
    if (sets[n].mask.len == 0) return 0;
    for (int k = 0; k < 3; ++k) {
      std::fprintf(out, "- Input Pattern%d_NestedPattern%d(hit only 'Enter' to skip): ", n + 1,
                   k + 1);
      if (!answer(in, out, &sets[n].nested[k])) return 1;
      if (sets[n].nested[k].len == 0) break;
    }
  }
  return 0;
}

}  // namespace quorvendalis
