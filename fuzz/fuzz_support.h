// SPDX-License-Identifier: Zlib
// Pieces shared by the fuzz targets: a check that ends the run as a finding,
// inputs copied to blocks of their exact size, capture of a standard stream,
// and exact search by the standard library. The references that the tests
// share (the wildcard rule, the gzread loop) are in the test support library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvendalis_fuzz {

// A broken expectation is a finding: libFuzzer keeps the input that did it.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// The bytes in a heap block of exactly their size, so that AddressSanitizer
// sees every read at or past the end (and before the start).
class ExactBlock {
 public:
  ExactBlock(const uint8_t* data, size_t size)
      : data_(static_cast<char*>(std::malloc(size == 0 ? 1 : size))), size_(size) {
    check(data_ != nullptr, "allocation");
    if (size != 0) std::memcpy(data_, data, size);
  }
  explicit ExactBlock(const std::string& s)
      : ExactBlock(reinterpret_cast<const uint8_t*>(s.data()), s.size()) {}
  ~ExactBlock() { std::free(data_); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;

  char* data() const { return data_; }
  int32_t size() const { return static_cast<int32_t>(size_); }

 private:
  char* data_;
  size_t size_;
};

// Everything written to *stream (stdout or stderr) while it is held goes to
// memory; text() ends the capture and returns it.
class Capture {
 public:
  explicit Capture(FILE** stream) : stream_(stream), saved_(*stream) {
    std::fflush(saved_);
    memory_ = open_memstream(&buffer_, &size_);
    check(memory_ != nullptr, "open_memstream");
    *stream_ = memory_;
  }
  ~Capture() { text(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::string text() {
    if (memory_ != nullptr) {
      *stream_ = saved_;
      std::fclose(memory_);
      memory_ = nullptr;
      captured_.assign(buffer_, size_);
      std::free(buffer_);
      buffer_ = nullptr;
    }
    return captured_;
  }

 private:
  FILE** stream_;
  FILE* saved_;
  FILE* memory_ = nullptr;
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::string captured_;
};

// The first offset of x in y by the standard library's find, or -1.
inline int32_t reference_find(const std::string& y, const std::string& x) {
  const size_t at = y.find(x);
  return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

}  // namespace quorvendalis_fuzz
