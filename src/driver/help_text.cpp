// SPDX-License-Identifier: Zlib
#include <cstdio>

#include "driver.h"

namespace quorvendalis {

namespace {

// An array of its own, because the note is printed inside the help text and can also be printed by
// itself. The '?' may match nothing, so by the note's own rule '*.pdf?' finds a line ending in
// .pdf with or without a carriage return. The comment in driver.h gives the length as ten lines
// and has to change with this array.
const char* const kPatternNote[] = {
    "Pattern(s) note: You may specify(four times) a main-pattern(case insensitive",
    "                 with wildcards '*' i.e. any character(s) or empty and '?'",
    "                 i.e. any character or empty) with three nested-patterns(case",
    "                 sensitive and unexact), all four connected with AND.",
    "                 Due to different line endings(CRLF in Windows; LF in UNIX)",
    "                 you must add a '?' wildcard in place of CR: for example in",
    "                 case of searching for '*.pdf' write '*.pdf?'.",
    "Pattern(s) example: Pattern1: *take? *it*",
    "                    Pattern1_NestedPattern1: you",
    "                    Possible hit: ... your reason is so taken by It.",
};

// Each element is one printed line, and the commas matter: without one the compiler joins two
// neighbouring literals into a single line. The usage lines have to agree with decide_mode, which
// takes -SA1 to -SA4 only as whole words and reads a lone argument as the list name even when it
// looks like an option.
const char* const kHelpHead[] = {
    "Quorvendalis(Phrasewhisk) revision 14+, by the Quorvendalis developers",
    "Adapted from the zlib compression library by Jean-loup Gailly and Mark Adler.",
    "",
    "Usage1: Quorvendalis [-SA1|-SA2|-SA3|-SA4] filename",
    "        Decodes all files from a list(filename)",
    "        -SA1 : Brute_Force Search Algorithm",
    "        -SA2 : Quick_Boyer_Moore Search Algorithm",
    "        -SA3 : SMITH_Boyer_Moore Search Algorithm",
    "        -SA4 : Karp_Rabin Search Algorithm",
    "        Default is HORSPOOL_Boyer_Moore Search Algorithm",
    "Usage2: Quorvendalis [-d] [-f] [-h] [-r] [-1 to -9] [files...]",
    "        -d : decompress",
    "        -f : compress with Z_FILTERED",
    "        -h : compress with Z_HUFFMAN_ONLY",
    "        -r : compress with Z_RLE",
    "        -1 to -9 : compression level",
    "Example1: Quorvendalis Quorvendalis.lst",
    "Example2: Quorvendalis -SA2 Quorvendalis.lst",
    "Example3: Quorvendalis -f -6 Diverorozid.001.txt",
    "Example4: Quorvendalis -d Diverorozid.001.txt.gz",
    "Note1: Benchmark:",
    "       Quorvendalis(EN:30KB/clock, DE:90KB/clock) with two times faster",
    "       CPU-RAM subsystem than me one will easily give 175MB/s(in case of",
    "       59MB/s for NON-RAID 7200rpm HDDs burst read speed)!",
    "       But it is obvious that 29MB/s Encoded-data-decompressing is a real",
    "       BOMB(BULLET) and ZIPpy indeed! Greetings for ZLIB package community.",
    "       Me machine is: VIA KT880 chipset, AMD Barton(32bit; L1 Data: 64KB,",
    "       L1 Code: 64KB, L2: 512KB) 2600+(11.5x166MHz) with 2x166MHz FSB and",
    "       2x512MB dual channel 2x200MHz(3-3-3-8) RAM.",
    "Note2: Disastrous performance in case 128MB not fully physical!",
    "Note3: Matches(hits) are overwritten to Quorvendalis.hits.Pattern?.html files.",
    "Note4: Works both on UNIX(LF) and Windows(CRLF) text files.",
    "Note5: Never forget the importance of defragmented_AND_grouped files located at",
    "       fastest area of disk - first partition is faster than second one, etc.",
    "Note6: In ANSI, clock is defined as '#define CLOCKS_PER_SEC 1000'.",
    "Note7: Since Quorvendalis 13++:",
    "       - limits(just skip longer ones) lines to 960 chars; OTHERWISE: HUGE TIME",
    "         DELAYS due to recursive function;",
    "       - shows hits to console too; MORE VIVID;",
    "Note8: Since Quorvendalis 14:",
    "       - No deletion of input file after compressing/decompressing;",
    "Note9: During execution hitting a 'Esc' causes termination(i.e. skipping rest).",
    "",
};

// Kept apart from kHelpHead so that the pattern note can be printed between the two.
const char* const kHelpTail[] = {
    "",
    "Have a nice Quorvendalising.",
    "For contacts: quorvendalis-developers@example.org",
    "The Quorvendalis developers, revision of 2026-12-22",
    "",
};

// The count is passed in because the parameter is a plain pointer, which does not carry the
// array's length. Lines go through %s, so a percent sign in a text would print as it stands.
void print_lines(const char* const* lines, size_t count) {
  for (size_t i = 0; i < count; ++i) std::printf("%s\n", lines[i]);
}

}  // namespace

void print_pattern_note() {
  // The division works only on the array itself, not on a pointer to it: ten pointers of 8 bytes
  // give 80 / 8 = 10 lines.
  print_lines(kPatternNote, sizeof kPatternNote / sizeof kPatternNote[0]);
}

// The three calls must keep this order, as the head, the note and the tail are written to read as
// one text.
void print_help_text() {
  print_lines(kHelpHead, sizeof kHelpHead / sizeof kHelpHead[0]);
  print_pattern_note();
  print_lines(kHelpTail, sizeof kHelpTail / sizeof kHelpTail[0]);
}

}  // namespace quorvendalis
