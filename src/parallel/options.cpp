// SPDX-License-Identifier: Zlib
#include <getopt.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "front_end.h"

namespace quorvendalis {

namespace {

// The decode buffer and the program around it, per running shard.
constexpr uint64_t kSlotMemory = 100 * 1048576ULL;

// The keys of the options that have no short form.
enum OptionKey : int {
  // Starts above every character value, so no key here can be taken for a short option's letter.
  // The tests for key < 256 below rest on this.
  kSshLoginFile = 256,
  kShards,
  kExe,
  kJson,
  kReportJson,
  kHtml,
  kKeepGoing,
  kAlgorithms,
  kRounds,
  kAnd,
  kPlan,
  kShard,
  kHelp,
  kVersion,
};

// One option of a command: getopt_long's entry, the word for its value in
// the usage, and what it does (an alias has none).
struct OptionRow {
  const char* name;
  int hasArg;
  // What getopt_long returns for the row: the letter where there is a short form, otherwise an
  // OptionKey.
  int key;
  // Null for an option that takes no value; the usage then prints the name alone.
  const char* value;
  const char* help;
};

// The front end's options, in the order the usage shows them.
const OptionRow kFrontRows[] = {
    {"mask", required_argument, 'e', "MASK", "start a pattern set with MASK (up to four sets)"},
    {"and", required_argument, kAnd, "TEXT",
     "add a nested pattern to the set before (up to three)"},
    {"keep-going", no_argument, kKeepGoing, nullptr,
     "name a file that does not open or decode and go on"},
    {"json", required_argument, kJson, "FILE", "every hit as a JSON line in FILE"},
    {"report-json", required_argument, kReportJson, "FILE", "the final report as JSON in FILE"},
    {"html", required_argument, kHtml, "FILE", "a report page of the run in FILE"},
    {"algorithms", required_argument, kAlgorithms, "LIST",
     "compare the algorithms of LIST (names, 0-4 or all)"},
    {"rounds", required_argument, kRounds, "N", "with --algorithms, N rounds of scans (default 1)"},
    {"jobs", required_argument, 'j', "N", "at most N shards at a time (default: one per CPU)"},
    {"shards", required_argument, kShards, "N", "cut the list into N shards"},
    {"sshlogin", required_argument, 'S', "HOST", "run shards on HOST over ssh"},
    {"sshloginfile", required_argument, kSshLoginFile, "FILE",
     "the hosts, one a line (GNU parallel's format)"},
    {"exe", required_argument, kExe, "PATH", "the Quorvendalis program the run stands for"},
    {"plan", required_argument, kPlan, "RUNDIR", "set up the shards in RUNDIR, for a batch system"},
    {"shard", required_argument, kShard, "DIR", "run one shard of a planned run"},
    {"help", no_argument, kHelp, nullptr, "print this text"},
    {"version", no_argument, kVersion, nullptr, "print the version"},
};

// The keys are shared with the front end's table, but read_merge_options acts on them itself, so a
// row added here needs a line there.
const OptionRow kMergeRows[] = {
    {"json", required_argument, kJson, "FILE", "every hit as a JSON line in FILE"},
    {"report-json", required_argument, kReportJson, "FILE", "the final report as JSON in FILE"},
    {"html", required_argument, kHtml, "FILE", "a report page of the run in FILE"},
    {"help", no_argument, kHelp, nullptr, "print this text"},
    {"version", no_argument, kVersion, nullptr, "print the version"},
};

// Also printed after each usage error, so it is kept to the bare forms of the command.
const char* const kFrontSynopsis[] = {
    "usage: Quorvendalis-parallel [OPTION]... [-SA1|-SA2|-SA3|-SA4] LIST",
    "       Quorvendalis-parallel --plan RUNDIR [OPTION]... [-SAn] LIST",
    "       Quorvendalis-parallel --shard SHARDDIR",
};

const char* const kFrontAbout[] = {
    "Runs one Quorvendalis search over all cores of this machine, or over other",
    "hosts through GNU parallel (-S, --sshloginfile), with the serial run's",
    "console output, hit files and exit status. With -e, the pattern sets come",
    "from the command line and nothing is read from standard input.",
};

const char* const kMergeSynopsis[] = {
    "usage: Quorvendalis-merge [--json FILE] [--report-json FILE] [--html FILE] RUNDIR",
};

const char* const kMergeAbout[] = {
    "Merges the shards' results of a run planned by Quorvendalis-parallel --plan",
    "into the serial run's console output, hit files and exit status.",
};

// Short options of the front end; a leading '+' ends the options at the
// first operand, a ':' tells a missing value from an unknown option.
constexpr char kFrontShort[] = "+:e:j:S:";
// The merge has no short options; the two marks only set how getopt_long treats operands and a
// value left out.
constexpr char kMergeShort[] = "+:";

template <size_t N>
void print_rows(FILE* out, const OptionRow (&rows)[N], const char* shortKeys) {
  for (const OptionRow& r : rows) {
    char word[64];
    // The range is tested first because strchr narrows its key to a character: 256 would become
    // the NUL, which strchr finds at the end of any string, and --sshloginfile would be shown with
    // a short form.
    const bool hasShort = r.key < 256 && std::strchr(shortKeys, r.key) != nullptr;
    if (hasShort)
      std::snprintf(word, sizeof word, "-%c, --%s%s%s", r.key, r.name, r.value ? " " : "",
                    r.value ? r.value : "");
    else
      std::snprintf(word, sizeof word, "    --%s%s%s", r.name, r.value ? " " : "",
                    r.value ? r.value : "");
    // Pads the option's words to 26 columns so that the help texts line up; longer words push
    // their own help to the right.
    std::fprintf(out, "  %-26s %s\n", word, r.help);
  }
}

// N is taken from the array, so a line added to a text is printed without a count to keep in step.
template <size_t N>
void print_lines(FILE* out, const char* const (&lines)[N]) {
  for (const char* line : lines) std::fprintf(out, "%s\n", line);
}

// getopt_long's table of rows, ending in its zero entry.
template <size_t N>
void long_options(const OptionRow (&rows)[N], option (&out)[N + 1]) {
  // The null flag makes getopt_long return the row's key instead of storing it somewhere.
  for (size_t i = 0; i < N; ++i)
    out[i] = option{rows[i].name, rows[i].hasArg, nullptr, rows[i].key};
  out[N] = option{nullptr, 0, nullptr, 0};
}

// A usage error: its message, then the synopsis, on standard error.
template <size_t N>
bool usage_error(const char* const (&synopsis)[N], const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The result is always false, so a reader of options can tell the error and give up in one return
// statement. The synopsis follows the message, so callers pass the one of their own command.
template <size_t N>
bool usage_error(const char* const (&synopsis)[N], const char* format, ...) {
  // Output already buffered goes out before the message, which keeps the two in order when both
  // streams end in one place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", gFrontName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  print_lines(stderr, synopsis);
  std::fprintf(stderr, "Try '%s --help' for more information.\n", gFrontName);
  return false;
}

// Takes a whole word as a number from 1 to 4096 and leaves *value alone otherwise. "12" gives 12;
// "", "12x", "0" and "4097" are refused, and errno catches what does not fit a long. As strtol
// reads it, leading blanks and a plus sign pass.
bool positive(const char* text, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v <= 0 || v > 4096) return false;
  *value = static_cast<int>(v);
  return true;
}

// -SA1 to -SA4 as a whole word gives 1 to 4, anything else 0.
int32_t search_option(const char* word) {
  // The tests run from left to right and stop at the first mismatch, so no byte after the word's
  // end is read: "-SA" fails at word[3], its NUL, before word[4] is looked at.
  if (std::strncmp(word, "-SA", 3) == 0 && word[3] >= '1' && word[3] <= '4' && word[4] == '\0')
    return word[3] - '0';
  return 0;
}

// The room for why a pattern is refused.
typedef char PatternWhy[96];

// Why text cannot be an answer to pattern entry, or null: one line of at
// most kPatternMaxLen bytes, not empty, since an empty answer ends the sets.
// A reason that names the length is written into room.
const char* bad_pattern(const char* text, PatternWhy room) {
  // The result is worded to follow "the mask" or "the nested pattern" in a message. It may point
  // into room, so it is good only as long as room is.
  const size_t n = std::strlen(text);
  if (n == 0) return "is empty";
  if (n > static_cast<size_t>(kPatternMaxLen)) {
    std::snprintf(room, sizeof(PatternWhy), "is %zu bytes long, and a pattern holds at most %d", n,
                  kPatternMaxLen);
    return room;
  }
  // A line feed would end the answer early and turn its rest into the next answer.
  if (std::strchr(text, '\n') != nullptr) return "holds a line feed";
  return nullptr;
}

// Writes text and a line feed at out + at and returns where the next answer goes: "ab" at 5 fills
// 5 to 7 and gives 8. No NUL is written and no room is checked, so the buffer has to hold the
// fullest case, four sets of four patterns, each of kPatternMaxLen bytes and a line feed.
int32_t put_answer(char* out, int32_t at, const char* text) {
  const auto n = static_cast<int32_t>(std::strlen(text));
  std::memcpy(out + at, text, static_cast<size_t>(n));
  out[at + n] = '\n';
  return at + n + 1;
}

// The answers that pattern entry reads as the sets of -e and --and: each
// field on its line, an empty line where fewer are given.
void make_answers(FrontOptions* o) {
  // With -e foo --and bar the answers are "foo", "bar", an empty line that ends the nested
  // patterns, and another that ends the sets. A set with three nested patterns gets no empty line,
  // since no fourth is asked for; nor do four sets.
  int32_t at = 0;
  for (int n = 0; n < o->maskCount; ++n) {
    at = put_answer(o->answers, at, o->masks[n]);
    for (int k = 0; k < o->nestedCount[n]; ++k) at = put_answer(o->answers, at, o->nested[n][k]);
    if (o->nestedCount[n] < 3) o->answers[at++] = '\n';
  }
  // Four sets are the most, so only a shorter list needs a line to end it.
  if (o->maskCount < 4) o->answers[at++] = '\n';
  o->answersLen = at;
}

// Whether a number's option has a number from 1 on.
bool take_count(const char* name, const char* value, int* into) {
  // On failure into keeps its value and the error has been printed.
  if (positive(value, into)) return true;
  return usage_error(kFrontSynopsis, "%s %s: needs a whole number from 1 to 4096", name, value);
}

// The selector that a word of --algorithms names: 0 to 4, or an algorithm's
// name letter for letter; -1 for any other word.
int32_t algorithm_word(const char* word, size_t n) {
  // A single digit is a selector by itself, bounded by kAlgorithmCount; "7" or "12" falls through
  // to the names and matches none.
  if (n == 1 && word[0] >= '0' && word[0] < '0' + kAlgorithmCount) return word[0] - '0';
  // The word is a stretch of the list with no NUL after it, so its length is compared as well:
  // without that, "Karp" would pass for Karp_Rabin.
  for (int32_t k = 0; k < kAlgorithmCount; ++k)
    if (std::strlen(kAlgorithmNames[k]) == n && std::strncmp(kAlgorithmNames[k], word, n) == 0)
      return k;
  return -1;
}

// --algorithms LIST: words separated by commas, each algorithm once, or all
// alone, which lists the default Horspool first and then -SA1 to -SA4's.
bool take_algorithms(const char* word, const char* value, FrontOptions* o) {
  // A second --algorithms is refused instead of being added to the first or replacing it.
  if (o->algorithmCount != 0)
    return usage_error(kFrontSynopsis, "%s %s: a second list of algorithms", word, value);
  if (std::strcmp(value, "all") == 0) {
    for (int32_t k = 0; k < kAlgorithmCount; ++k) o->algorithms[k] = k;
    o->algorithmCount = kAlgorithmCount;
    return true;
  }
  // The list is walked in place: at is the start of the current word, and n its length up to the
  // comma or the end.
  const char* at = value;
  for (;;) {
    const char* comma = std::strchr(at, ',');
    const size_t n = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
    // The precision of %.*s is an int, so the length is capped for the messages; the word itself
    // is still judged by its full length.
    const int len = static_cast<int>(std::min<size_t>(n, 256));
    // Catches an empty value, two commas in a row and a comma at the end: "0," leaves an empty
    // word after its comma.
    if (n == 0) return usage_error(kFrontSynopsis, "%s %s: an empty name in the list", word, value);
    if (n == 3 && std::strncmp(at, "all", 3) == 0)
      return usage_error(kFrontSynopsis, "%s %s: all stands alone", word, value);
    const int32_t selector = algorithm_word(at, n);
    if (selector < 0)
      return usage_error(kFrontSynopsis,
                         "%s %s: %.*s is no algorithm (Horspool, Brute_Force, "
                         "Quick_Boyer_Moore, SMITH_Boyer_Moore, Karp_Rabin, 0 to 4, or all)",
                         word, value, len, at);
    // Selectors are compared, not spellings, so "0,Horspool" is a repeat. As each selector gets in
    // once, the list cannot grow past kAlgorithmCount entries.
    for (int32_t k = 0; k < o->algorithmCount; ++k)
      if (o->algorithms[k] == selector)
        return usage_error(kFrontSynopsis, "%s %s: %.*s lists %s a second time", word, value, len,
                           at, kAlgorithmNames[selector]);
    o->algorithms[o->algorithmCount++] = selector;
    if (comma == nullptr) return true;
    at = comma + 1;
  }
}

// Two limits apply: the 4096 of positive and kMostRounds, which is the one the message names. A
// stored count is at least 1, so 0 keeps its meaning of not given.
bool take_rounds(const char* word, const char* value, FrontOptions* o) {
  int rounds = 0;
  if (!positive(value, &rounds) || rounds > kMostRounds)
    return usage_error(kFrontSynopsis, "%s %s: needs a whole number from 1 to %d", word, value,
                       kMostRounds);
  o->rounds = rounds;
  return true;
}

// The comparison's first algorithm is the search whose hits are shown: no
// search option goes with it.
bool check_algorithms(const FrontOptions& o) {
  // Zero algorithms means the option was not used, and rounds without it would have nothing to
  // repeat.
  if (o.algorithmCount == 0) {
    if (o.rounds != 0) return usage_error(kFrontSynopsis, "--rounds: needs --algorithms");
    return true;
  }
  if (o.searchAlgorithm != 0)
    return usage_error(kFrontSynopsis,
                       "-SA%d: not with --algorithms, whose first algorithm is the search shown",
                       o.searchAlgorithm);
  return true;
}

// Acts on one option that getopt_long has accepted; word is the option as the messages should name
// it. False means the run stops.
bool take_front_option(int key, const char* word, FrontOptions* o) {
  // The value points into the command line and is stored without a copy, so argv must outlive the
  // options.
  const char* value = optarg;
  const char* why = nullptr;
  // Stands outside the switch so that a reason written into it is still there when the message is
  // printed.
  PatternWhy room;
  switch (key) {
    case 'j':
      return take_count(word, value, &o->slots);
    case kShards:
      return take_count(word, value, &o->shards);
    case 'S':
    case kSshLoginFile:
      // Each host takes two words, the option and its value, so the 64 words hold 32 hosts. At 62
      // words one more pair fits; at 64 it is refused.
      if (o->hostWordCount + 2 > 64) return usage_error(kFrontSynopsis, "%s: too many hosts", word);
      o->hostWords[o->hostWordCount++] = key == 'S' ? "-S" : "--sshloginfile";
      o->hostWords[o->hostWordCount++] = value;
      return true;
    case kExe:
      // Here and for the other plain values a repeated option replaces the one before.
      o->exe = value;
      return true;
    case kPlan:
      o->planDir = value;
      return true;
    case kShard:
      o->shardDir = value;
      return true;
    case kJson:
      o->json = value;
      return true;
    case kReportJson:
      o->reportJson = value;
      return true;
    case kHtml:
      o->html = value;
      return true;
    case kKeepGoing:
      o->keepGoing = true;
      return true;
    case kAlgorithms:
      return take_algorithms(word, value, o);
    case kRounds:
      return take_rounds(word, value, o);
    case 'e':
      if (o->maskCount == 4)
        return usage_error(kFrontSynopsis, "%s %s: there are at most four pattern sets", word,
                           value);
      // Checked before the mask is stored, as make_answers trusts each stored pattern to be one
      // line of allowed length.
      if ((why = bad_pattern(value, room)) != nullptr)
        return usage_error(kFrontSynopsis, "%s %s: the mask %s", word, value, why);
      o->masks[o->maskCount++] = value;
      return true;
    // A nested pattern belongs to the latest -e, so the order of the two on the command line
    // matters.
    case kAnd: {
      if (o->maskCount == 0)
        return usage_error(kFrontSynopsis, "%s %s: comes before any -e", word, value);
      // A reference, so that the increment below raises the set's own count.
      int& nested = o->nestedCount[o->maskCount - 1];
      if (nested == 3)
        return usage_error(kFrontSynopsis, "%s %s: a set has at most three nested patterns", word,
                           value);
      if ((why = bad_pattern(value, room)) != nullptr)
        return usage_error(kFrontSynopsis, "%s %s: the nested pattern %s", word, value, why);
      o->nested[o->maskCount - 1][nested++] = value;
      return true;
    }
    case kHelp:
      o->help = true;
      return true;
    case kVersion:
      o->version = true;
      return true;
    // Every key of kFrontRows has a case above. A row added without one would end up here and stop
    // the run with no message.
    default:
      return false;
  }
}

// What getopt_long's '?' or ':' was about, the word it read at at.
template <size_t N>
bool getopt_error(const char* const (&synopsis)[N], int got, char** argv, int at) {
  // argv ends in a null pointer, which is what stands at argc.
  const char* word = argv[at] != nullptr ? argv[at] : "";
  if (got == ':') return usage_error(synopsis, "%s: needs a value", word);
  // For a short option the letter is named along with its word, so that -xj4 is told as -x (in
  // -xj4). Long options are named by the whole word.
  if (optopt != 0 && std::strncmp(word, "--", 2) != 0)
    return usage_error(synopsis, "-%c (in %s): unknown option", optopt, word);
  return usage_error(synopsis, "%s: unknown option", word);
}

}  // namespace

// Can be called while hit lines are still waiting on the console's thread: they are settled and
// standard output flushed before the message goes to standard error.
void front_message(const char* format, ...) {
  if (gMessageConsole != nullptr) settle_console_behind(gMessageConsole);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", gFrontName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

void print_front_usage(FILE* out) {
  print_lines(out, kFrontSynopsis);
  std::fprintf(out, "\n");
  print_lines(out, kFrontAbout);
  std::fprintf(out, "\n");
  print_rows(out, kFrontRows, kFrontShort);
  // The search options are not in kFrontRows, as they are read apart from getopt_long, so their
  // usage line is added by hand.
  std::fprintf(out, "  %-26s %s\n", "-SA1 ... -SA4",
               "the exact search that Quorvendalis -SAn runs");
}

void print_merge_usage(FILE* out) {
  print_lines(out, kMergeSynopsis);
  std::fprintf(out, "\n");
  print_lines(out, kMergeAbout);
  std::fprintf(out, "\n");
  print_rows(out, kMergeRows, kMergeShort);
}

// The format number is printed with the version because the shards' results are exchanged between
// programs that may sit on different hosts.
void print_front_version(FILE* out) {
  std::fprintf(out, "%s %s (shard result format %u)\n", kFrontEnd, QUORVENDALIS_VERSION,
               kShardResultVersion);
}

void print_merge_version(FILE* out) {
  std::fprintf(out, "Quorvendalis-merge %s (shard result format %u)\n", QUORVENDALIS_VERSION,
               kShardResultVersion);
}

// Options in any order up to the first operand or "--"; -SA1 to -SA4 stand
// among them as whole words. What follows is the file list, alone.
bool read_front_options(int argc, char** argv, FrontOptions* o) {
  // The options must come in with counts at zero and pointers null, since those values are read as
  // not given.
  option table[std::size(kFrontRows) + 1];
  long_options(kFrontRows, table);
  // getopt_long keeps its place in global variables, so reading starts by resetting it. Its own
  // messages are turned off in favour of usage_error.
  optind = 1;
  opterr = 0;
  // Counts the options getopt_long returned, not the -SA words, which are checked apart; --shard
  // uses it to see that it stands alone.
  int seen = 0;
  for (;;) {
    // These words have to be taken before getopt_long sees them: it would read -SA1 as -S with the
    // host A1. The check is made again before each option, so they may stand between others.
    while (optind < argc && search_option(argv[optind]) != 0) {
      if (o->searchAlgorithm != 0)
        return usage_error(kFrontSynopsis, "%s: a second search option", argv[optind]);
      o->searchAlgorithm = search_option(argv[optind++]);
    }
    // Kept from before the call, which moves optind past the option and its value. Each short
    // option takes a value, so a word holds only one and this is its place.
    const int at = optind;
    const int key = getopt_long(argc, argv, kFrontShort, table, nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') return getopt_error(kFrontSynopsis, key, argv, at);
    ++seen;
    // The option's own word: a long option's name, or the short one's.
    const char* word = at < argc ? argv[at] : "";
    // Messages name the option without its value: -j4 becomes -j here, and --json=out is cut to
    // --json below. Both buffers last for this turn of the loop, which is enough as the word is
    // used for messages only.
    char shortWord[3] = {'-', static_cast<char>(key), '\0'};
    char name[128];
    if (key < 256 && std::strncmp(word, "--", 2) != 0)
      word = shortWord;
    else if (const char* eq = std::strchr(word, '='); eq != nullptr) {
      std::snprintf(name, sizeof name, "%.*s", static_cast<int>(eq - word), word);
      word = name;
    }
    if (!take_front_option(key, word, o)) return false;
  }
  // Help and version win over what follows, so they work without a file list. An error met in an
  // option before this point has already ended the reading.
  if (o->help || o->version) return true;
  const int left = argc - optind;
  // A planned shard has its settings from its directory, so anything besides --shard is refused, a
  // second --shard included.
  if (o->shardDir != nullptr) {
    if (seen != 1 || left != 0 || o->searchAlgorithm != 0)
      return usage_error(kFrontSynopsis, "--shard %s: takes no other argument", o->shardDir);
    return true;
  }
  // Only the first of the outputs given is named, in the order --json, --report-json, --html.
  if (o->planDir != nullptr &&
      (o->json != nullptr || o->reportJson != nullptr || o->html != nullptr))
    return usage_error(kFrontSynopsis, "%s: a planned run's merge step writes it",
                       o->json != nullptr         ? "--json"
                       : o->reportJson != nullptr ? "--report-json"
                                                  : "--html");
  if (!check_algorithms(*o)) return false;
  // The operands are checked last, so a wrong mix of options is told before an absent list.
  if (left == 0) return usage_error(kFrontSynopsis, "no file list named");
  if (left > 1) return usage_error(kFrontSynopsis, "%s: one file list only", argv[optind + 1]);
  o->listName = argv[optind];
  // Without -e no answers are made and answersLen is left as it came.
  if (o->maskCount > 0) make_answers(o);
  return true;
}

bool read_merge_options(int argc, char** argv, MergeOptions* o) {
  // One entry more than the rows, for the zero entry that long_options puts last.
  option table[std::size(kMergeRows) + 1];
  long_options(kMergeRows, table);
  optind = 1;
  opterr = 0;
  for (;;) {
    // The place of the option's word, kept for the error message, as in read_front_options.
    const int at = optind;
    const int key = getopt_long(argc, argv, kMergeShort, table, nullptr);
    if (key == -1) break;
    if (key == '?' || key == ':') return getopt_error(kMergeSynopsis, key, argv, at);
    // A key matches one of these tests at most, and a repeated option replaces its earlier value.
    if (key == kJson) o->json = optarg;
    if (key == kReportJson) o->reportJson = optarg;
    if (key == kHtml) o->html = optarg;
    if (key == kHelp) o->help = true;
    if (key == kVersion) o->version = true;
  }
  // No run directory is needed for help or version, so runDir may still be unset on this return.
  if (o->help || o->version) return true;
  const int left = argc - optind;
  if (left == 0) return usage_error(kMergeSynopsis, "no run directory named");
  if (left > 1) return usage_error(kMergeSynopsis, "%s: one run directory only", argv[optind + 1]);
  o->runDir = argv[optind];
  return true;
}

// Opens both outputs or neither: when the second fails, the first is closed again before false is
// returned. A null name skips its file.
bool open_run_outputs(const char* json, const char* reportJson, RunOutputs* o) {
  // The names are stored before anything is opened because close_run_outputs needs them for its
  // messages.
  o->jsonName = json;
  o->reportName = reportJson;
  o->report.version = QUORVENDALIS_VERSION;
  for (int k = 0; k < 2; ++k) {
    const char* name = k == 0 ? json : reportJson;
    if (name == nullptr) continue;
    // Opening for writing empties a file that exists, even if the run fails later.
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
      front_message("cannot write %s: %s", name, std::strerror(errno));
      close_run_outputs(o);
      return false;
    }
    if (k == 0) {
      // One write a record: an interrupt leaves the file with whole lines.
      std::setvbuf(f, nullptr, _IOLBF, 65536);
      o->json = f;
    } else {
      o->report.out = f;
    }
  }
  return true;
}

// Closes what is open and forgets it, so a second call does nothing and returns true. A failure of
// the first file does not keep the second from being closed.
bool close_run_outputs(RunOutputs* o) {
  bool ok = true;
  // Text may still be buffered, so a full disk can show up only at the close; its result counts as
  // part of the writing.
  if (o->json != nullptr && std::fclose(o->json) != 0) {
    front_message("cannot write %s: %s", o->jsonName, std::strerror(errno));
    ok = false;
  }
  o->json = nullptr;
  if (o->report.out != nullptr) {
    if (std::fclose(o->report.out) != 0) {
      front_message("cannot write %s: %s", o->reportName, std::strerror(errno));
      ok = false;
    } else if (o->report.failed) {
      front_message("cannot write %s: its figures could not be written whole", o->reportName);
      ok = false;
    }
  }
  o->report.out = nullptr;
  return ok;
}

namespace {

// Shards of about 100 MiB each that the available memory holds.
int memory_slots() {
  // The upper limit, which also stands when /proc/meminfo cannot be read or has no matching line.
  int count = CPU_SETSIZE;
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long kb = 0;
      // Lines of other names do not match and are passed over. With 1048576 kB available, 1 GiB,
      // the division by 100 MiB gives 10 shards.
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        const uint64_t fit = kb * 1024 / kSlotMemory;
        // Compared in 64 bits before the cast, so a huge amount of memory cannot overflow the int.
        if (fit < static_cast<uint64_t>(count)) count = static_cast<int>(fit);
      }
    }
    std::fclose(f);
  }
  // Even where less than one shard's memory is free, one shard runs; zero slots would let no work
  // start.
  return count < 1 ? 1 : count;
}

}  // namespace

// Counts the CPUs this process may run on, not those the machine has, and takes one if that cannot
// be told. The smaller limit wins: 16 CPUs with memory for 10 shards give 10.
int default_slots() {
  cpu_set_t cpus;
  int count = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) count = CPU_COUNT(&cpus);
  return std::min(count, memory_slots());
}

// A --jobs value is taken as it is, without a check against memory. Without one, memory alone sets
// the limit here, and the number of CPUs plays no part.
int shards_at_once(const FrontOptions& options) {
  return options.slots > 0 ? options.slots : memory_slots();
}

// Differs from shards_at_once only when --jobs is not given: the number of CPUs then limits the
// slots too. As take_count refuses 0, a slots of 0 can only mean that no number was given.
int job_slots(const FrontOptions& options) {
  return options.slots > 0 ? options.slots : default_slots();
}

}  // namespace quorvendalis
