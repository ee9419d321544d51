// SPDX-License-Identifier: Zlib
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "compressor.h"
#include "quorvendalis/run_state.h"

namespace quorvendalis {

namespace {

const char kSuffix[] = ".gz";
constexpr size_t kSuffixLen = sizeof kSuffix - 1;

CompressorResult cannot_gzopen(const std::string& name) {
  return compressor_failure("can't gzopen " + name);
}

// Creating the output would empty the input when both names lead to one file
// (a link, say): such a job is refused before anything is written.
CompressorResult refuse_writing_over_input(const struct stat& input, const std::string& inName,
                                           const std::string& outName) {
  struct stat output;
  if (stat(outName.c_str(), &output) != 0) return {};
  if (input.st_dev != output.st_dev || input.st_ino != output.st_ino) return {};
  return compressor_failure(inName + " and " + outName + " are the same file");
}

// The input, opened once and described by fstat; false, with errno set, when
// it does not open.
bool open_input(const char* name, FILE** f, struct stat* st) {
  *f = std::fopen(name, "rb");
  if (*f == nullptr) return false;
  if (fstat(fileno(*f), st) == 0) return true;
  const int err = errno;
  std::fclose(*f);
  errno = err;
  return false;
}

}  // namespace

// The input is opened first, so a missing input never creates an output.
CompressorResult file_compress(const char* name, const char* mode) {
  const std::string outName = std::string(name) + kSuffix;
  FILE* in = nullptr;
  struct stat input;
  if (!open_input(name, &in, &input)) return system_failure(name);
  CompressorResult result = refuse_writing_over_input(input, name, outName);
  JobOutput out;
  if (result.ok && !open_job_output(outName, input, &out)) result = cannot_gzopen(outName);
  if (!result.ok) {
    std::fclose(in);
    return result;
  }
  gzFile gz = gzdopen(out.fd, mode);
  if (gz == nullptr) {
    std::fclose(in);
    close(out.fd);
    discard_job_output(&out);
    return cannot_gzopen(outName);
  }
  result = gz_compress(in, {gz, out.fd, outName.c_str()});
  if (result.ok && !keep_job_output(&out)) return cannot_gzopen(outName);
  if (!result.ok) discard_job_output(&out);
  return result;
}

// A name of exactly ".gz" has nothing in front of the suffix, so it is taken
// as a name without one: it reads ".gz.gz" and writes ".gz".
CompressorResult file_uncompress(const char* name) {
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
  FILE* inFile = nullptr;
  struct stat input;
  if (!open_input(inName.c_str(), &inFile, &input)) return cannot_gzopen(inName);
  CompressorResult result = refuse_writing_over_input(input, inName, outName);
  JobOutput out;
  FILE* outFile = nullptr;
  if (result.ok) {
    if (!open_job_output(outName, input, &out)) {
      result = system_failure(name);
    } else if ((outFile = fdopen(out.fd, "wb")) == nullptr) {
      result = system_failure(name);
      close(out.fd);
      discard_job_output(&out);
    }
  }
  if (!result.ok) {
    std::fclose(inFile);
    return result;
  }
  static GzipReader in;
  gzip_reader_start(&in, inFile, inName.c_str());
  result = gz_uncompress(&in, outFile);
  if (result.ok && !keep_job_output(&out)) return system_failure(name);
  if (!result.ok) discard_job_output(&out);
  return result;
}

}  // namespace quorvendalis
