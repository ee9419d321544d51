// SPDX-License-Identifier: Zlib
#include <regex.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvendalis_test {

namespace {

// Masks console text line by line with rules loaded from a file on first use. Each rule line holds
// tab-separated fields: a kind, an extended regular expression and, for a mask rule, a
// replacement. mask_timing splits the text and hands each line to mask_line, where the first
// matching rule drops or rewrites it, so the order of rules in the file matters.
struct TimingRule {
  bool drop;
  regex_t pattern;
  std::string replacement;
};

// The rules, read and compiled once and kept to the end of the process; a
// rule that does not compile is a broken file, not a console that differs.
const std::vector<TimingRule>& timing_rules() {
  static const std::vector<TimingRule>* rules = [] {
    auto* loaded = new std::vector<TimingRule>;
    const std::string text = read_file(QUORVENDALIS_TIMING_MASK);
    if (text.empty())
      throw std::runtime_error("timing mask " QUORVENDALIS_TIMING_MASK " is missing");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      start = end + 1;
      if (line.empty() || line[0] == '#') continue;
      const size_t tab = line.find('\t');
      // A drop rule may lack the second tab. tab2 is then npos, the length computed for the
      // pattern is huge, and substr stops at the end of the line.
      const size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
      TimingRule rule;
      rule.drop = line.compare(0, tab, "drop") == 0;
      if (!rule.drop && line.compare(0, tab, "mask") != 0)
        throw std::runtime_error("timing mask rule of no kind: " + line);
      const std::string pattern = line.substr(tab + 1, tab2 - tab - 1);
      if (!rule.drop) rule.replacement = line.substr(tab2 + 1);
      if (regcomp(&rule.pattern, pattern.c_str(), REG_EXTENDED) != 0)
        throw std::runtime_error("timing mask rule does not compile: " + pattern);
      loaded->push_back(rule);
    }
    return loaded;
  }();
  return *rules;
}

// The line as the first rule that matches it makes it; false drops it.
bool mask_line(std::string* line) {
  for (const TimingRule& rule : timing_rules()) {
    // The whole line, NUL bytes of a hit line included.
    regmatch_t groups[10];
    // REG_STARTEND reads the range to search from groups[0], and a match overwrites it, so it is
    // set afresh for each rule.
    groups[0].rm_so = 0;
    groups[0].rm_eo = static_cast<regoff_t>(line->size());
    if (regexec(&rule.pattern, line->c_str(), 10, groups, REG_STARTEND) != 0) continue;
    if (rule.drop) return false;
    // The replacement becomes the whole line, not just the matched part. Pattern ^(took )[0-9]+(
    // s)$ with replacement \1#\2 turns "took 12 s" into "took # s".
    std::string masked;
    for (size_t k = 0; k < rule.replacement.size(); ++k) {
      const char c = rule.replacement[k];
      const char next = k + 1 < rule.replacement.size() ? rule.replacement[k + 1] : '\0';
      if (c == '\\' && next >= '1' && next <= '9') {
        const regmatch_t& g = groups[next - '0'];
        // A group that took no part in the match has offset -1 and adds nothing.
        if (g.rm_so >= 0)
          masked.append(*line, static_cast<size_t>(g.rm_so),
                        static_cast<size_t>(g.rm_eo - g.rm_so));
        ++k;
      } else {
        masked += c;
      }
    }
    *line = masked;
    return true;
  }
  return true;
}

}  // namespace

std::string mask_timing(const std::string& console) {
  std::string masked;
  size_t start = 0;
  while (start < console.size()) {
    size_t lf = console.find('\n', start);
    const size_t end = lf == std::string::npos ? console.size() : lf + 1;
    // The line feed is left off for matching and put back only if the line is kept. For "a\nb" the
    // pieces are "a", which regains its line feed, and "b", which gets none.
    std::string line = console.substr(start, end - start - (lf == std::string::npos ? 0 : 1));
    if (mask_line(&line)) masked += line + (lf == std::string::npos ? "" : "\n");
    start = end;
  }
  return masked;
}

}  // namespace quorvendalis_test
