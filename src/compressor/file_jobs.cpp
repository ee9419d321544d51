// SPDX-License-Identifier: Zlib
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compressor.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

namespace {

const char kSuffix[] = ".gz";
constexpr size_t kSuffixLen = sizeof kSuffix - 1;

[[noreturn]] void cannot_gzopen(const std::string& name) {
  std::fprintf(stderr, "%s: can't gzopen %s\n", prog, name.c_str());
  std::exit(1);
}

// Creating the output would empty the input when both names lead to one file
// (a link, say): such a job is refused before anything is written.
void refuse_writing_over_input(FILE* in, const std::string& inName, const std::string& outName) {
  struct stat input, output;
  if (fstat(fileno(in), &input) != 0 || stat(outName.c_str(), &output) != 0) return;
  if (input.st_dev != output.st_dev || input.st_ino != output.st_ino) return;
  std::fprintf(stderr, "%s: %s and %s are the same file\n", prog, inName.c_str(), outName.c_str());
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
  refuse_writing_over_input(in, name, outName);
  gzFile out = gzopen(outName.c_str(), mode);
  if (out == nullptr) cannot_gzopen(outName);
  name_partial_output(outName.c_str());
  gz_compress(in, out);
  name_partial_output(nullptr);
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
  // The input is read once, in one pass, whatever kind of file it is: a FIFO
  // cannot be read a second time.
  FILE* inFile = std::fopen(inName.c_str(), "rb");
  if (inFile == nullptr) cannot_gzopen(inName);
  refuse_writing_over_input(inFile, inName, outName);
  static GzipReader in;
  gzip_reader_start(&in, inFile, inName.c_str());
  FILE* out = std::fopen(outName.c_str(), "wb");
  if (out == nullptr) {
    std::perror(name);
    std::exit(1);
  }
  name_partial_output(outName.c_str());
  gz_uncompress(&in, out);
  name_partial_output(nullptr);
}

}  // namespace quorvendalis
