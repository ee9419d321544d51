#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compressor.h"
#include "decode.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

namespace {

const char kSuffix[] = ".gz";
constexpr size_t kSuffixLen = sizeof kSuffix - 1;

void cannot_gzopen(const std::string& name) {
  std::fprintf(stderr, "%s: can't gzopen %s\n", prog, name.c_str());
  std::exit(1);
}

}  // namespace

// The input is opened first, so a missing input never leaves an empty .gz.
void file_compress(const char* name, const char* mode) {
  std::string outName = std::string(name) + kSuffix;
  FILE* in = std::fopen(name, "rb");
  if (in == nullptr) {
    std::perror(name);
    std::exit(1);
  }
  gzFile out = gzopen(outName.c_str(), mode);
  if (out == nullptr) cannot_gzopen(outName);
  gz_compress(in, out);
}

// A name of exactly ".gz" has nothing in front of the suffix, so it is taken
// as a name without one: it reads ".gz.gz" and writes ".gz".
void file_uncompress(const char* name) {
  size_t n = std::strlen(name);
  std::string inName, outName;
  if (n > kSuffixLen && std::strcmp(name + n - kSuffixLen, kSuffix) == 0) {
    inName = name;
    outName.assign(name, n - kSuffixLen);
  } else {
    inName = std::string(name) + kSuffix;
    outName = name;
  }
  gzFile in = gzopen(inName.c_str(), "rb");
  if (in == nullptr) cannot_gzopen(inName);
  FILE* out = std::fopen(outName.c_str(), "wb");
  if (out == nullptr) {
    std::perror(name);
    std::exit(1);
  }
  const bool gzip = gzdirect(in) == 0;
  const uint64_t written = gz_uncompress(in, out);
  // gzread can end a member cut short without a fault; a second look at the
  // input tells such a file apart, and its partial output stays.
  uint64_t total = 0;
  if (gzip && (!gzip_members_complete(inName.c_str(), &total) || total != written))
    compressor_failure("failed gzclose");
}

}  // namespace quorvendalis
