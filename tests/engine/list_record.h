// SPDX-License-Identifier: Zlib
// A sink that writes down every call of a search over a list, and what the
// search came to, for tests that compare two searches call by call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engine.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

// Every call of a search over a list, as a line of text, clocks left out.
struct Recorder {
  std::string log;
  int32_t hits = 0;
  bool lastHitHasLineFeed = true;
};

inline Recorder* rec(void* context) { return static_cast<Recorder*>(context); }

inline void rec_begin_file(void* c, const char* name) {
  rec(c)->log += std::string("file ") + name + "\n";
}
inline void rec_decoded(void* c, const FileFigures& f) {
  rec(c)->log +=
      "decoded " + std::to_string(f.sizeOnDisk) + " " + std::to_string(f.decodedLength) + "\n";
}
inline void rec_begin_set(void* c, int set) { rec(c)->log += "set " + std::to_string(set) + "\n"; }
inline void rec_hit(void* c, const ScanHit& hit) {
  Recorder* r = rec(c);
  ++r->hits;
  r->lastHitHasLineFeed = hit.hasLineFeed;
  r->log += "hit " + std::to_string(hit.lineNumber) + " " + std::to_string(hit.offset) + " " +
            std::to_string(hit.len) + (hit.hasLineFeed ? " lf " : " - ") +
            std::string(hit.line, static_cast<size_t>(hit.len)) + "\n";
}
inline void rec_end_set(void* c, const SetFigures& s) {
  rec(c)->log += "end " + std::to_string(s.set) + " " + std::to_string(s.hits) +
                 (s.nested ? " nested\n" : "\n");
}
inline void rec_cant_open(void* c, const char* name) {
  rec(c)->log += std::string("cant open ") + name + "\n";
}
inline void rec_cant_decode(void* c, const char* name, const char* message) {
  rec(c)->log += std::string("cant decode ") + name + ": " + message + "\n";
}

// What a search came to: its status, its calls and what its scans counted.
struct Outcome {
  int status = 0;
  Recorder record;
  uint64_t lines = 0, matcherCalls = 0, searchCalls = 0, karpRabinHits = 0, horspoolHits = 0;
};

inline void take_counts(Outcome* o, const ScanCounters& c) {
  o->lines = c.TotalLinesENC;
  o->matcherCalls = c.VIVA_Zentavik_invocations_global_counter;
  o->searchCalls = c.SearchAlgorithm_invocations_global_counter;
  o->karpRabinHits = c.Karp_RabinGLOBALhits;
  o->horspoolHits = c.HorspoolGLOBALhits;
}

// The same status, the same calls in the same order and the same counts.
inline void expect_same_outcome(const Outcome& got, const Outcome& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_TRUE(got.record.log == want.record.log) << "got:\n"
                                                 << got.record.log.substr(0, 2000) << "wanted:\n"
                                                 << want.record.log.substr(0, 2000);
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.matcherCalls, want.matcherCalls);
  EXPECT_EQ(got.searchCalls, want.searchCalls);
  EXPECT_EQ(got.karpRabinHits, want.karpRabinHits);
  EXPECT_EQ(got.horspoolHits, want.horspoolHits);
}

inline SearchSink recording_sink(Recorder* r) {
  return SearchSink{r,           rec_begin_file, rec_decoded,    rec_begin_set, HitSink{r, rec_hit},
                    rec_end_set, rec_cant_open,  rec_cant_decode};
}

inline void set_field(PatternField* field, const char* text) {
  field->len = static_cast<int32_t>(std::strlen(text));
  std::memcpy(field->text, text, static_cast<size_t>(field->len) + 1);
}

}  // namespace quorvendalis
