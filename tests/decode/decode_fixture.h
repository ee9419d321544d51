// SPDX-License-Identifier: Zlib
// Fixtures shared by the decoding tests: texts, hand-made deflate blocks,
// fixture directories and the program's decoding routes.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "gzip_files.h"
#include "test_support.h"

namespace quorvendalis_test {

// One line repeated, cut to exactly size bytes.
inline std::string repeated_line(size_t size) {
  static const std::string kLine = "the quick brown fox jumps over the lazy dog 0123456789\n";
  std::string text;
  text.reserve(size);
  while (text.size() + kLine.size() <= size) text += kLine;
  text.append(kLine, 0, size - text.size());
  return text;
}

// Deflate data written bit by bit, for blocks no compressor would make.
struct DeflateBits {
  std::vector<int> bits;

  // value in n bits, lowest first (header fields and extra bits).
  void put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) bits.push_back(static_cast<int>((value >> i) & 1));
  }
  // A Huffman codeword of len bits, highest first.
  void code(uint32_t codeword, int len) {
    for (int i = len - 1; i >= 0; --i) bits.push_back(static_cast<int>((codeword >> i) & 1));
  }
  std::string bytes() const {
    std::string out((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
      out[i / 8] = static_cast<char>(out[i / 8] | bits[i] << (i % 8));
    return out;
  }
};

// The canonical codewords, with their lengths, of a code given by its lengths.
inline std::map<int, std::pair<uint32_t, int>> canonical_codes(const std::map<int, int>& lengths) {
  std::map<int, std::pair<uint32_t, int>> codes;
  uint32_t next = 0;
  for (int len = 1; len <= 15; ++len) {
    for (const auto& [sym, l] : lengths)
      if (l == len) codes[sym] = {next++, len};
    next <<= 1;
  }
  return codes;
}

// One final dynamic block whose literal/length and distance codes have the
// given lengths, each length sent plainly through a code-length code of the
// given lengths (by default sixteen 4-bit codewords for 0 to 15), followed by
// symbols: literal/length symbols, each length followed by a distance symbol
// (written as 1000 + the distance code). Extra bits are never needed: only
// lengths 3 to 10 and distances 1 to 4 are used.
inline std::string dynamic_block(const std::map<int, int>& lit, const std::map<int, int>& dist,
                                 const std::vector<int>& symbols,
                                 std::map<int, int> codeLengths = {}) {
  if (codeLengths.empty())
    for (int i = 0; i < 16; ++i) codeLengths[i] = 4;
  int nlit = 257, ndist = 1;
  for (const auto& [sym, len] : lit)
    if (sym + 1 > nlit) nlit = sym + 1;
  for (const auto& [sym, len] : dist)
    if (sym + 1 > ndist) ndist = sym + 1;
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  DeflateBits w;
  w.put(1, 1);  // final
  w.put(2, 2);  // dynamic
  w.put(static_cast<uint32_t>(nlit - 257), 5);
  w.put(static_cast<uint32_t>(ndist - 1), 5);
  w.put(19 - 4, 4);
  for (int sym : kOrder)
    w.put(static_cast<uint32_t>(codeLengths.count(sym) ? codeLengths.at(sym) : 0), 3);
  auto clCodes = canonical_codes(codeLengths);
  auto send_length = [&](int len) { w.code(clCodes.at(len).first, clCodes.at(len).second); };
  for (int i = 0; i < nlit; ++i) send_length(lit.count(i) ? lit.at(i) : 0);
  for (int i = 0; i < ndist; ++i) send_length(dist.count(i) ? dist.at(i) : 0);
  auto litCodes = canonical_codes(lit), distCodes = canonical_codes(dist);
  for (int sym : symbols) {
    const auto& c = sym >= 1000 ? distCodes.at(sym - 1000) : litCodes.at(sym);
    w.code(c.first, c.second);
  }
  return w.bytes();
}

// A gzip member around deflate data that stands for text.
inline std::string member_of(const std::string& deflate, const std::string& text) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out += deflate;
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
  for (int i = 0; i < 4; ++i) out += static_cast<char>((crc >> (8 * i)) & 0xff);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xff);
  return out;
}

// The route a decode takes: "zlib" is the zlib path alone, "auto" the one
// the program takes, "pipe" the program's route for the same bytes read from
// a pipe.
inline Decoded decode_by(const std::string& route, const std::string& path, char* buffer,
                         int32_t capacity) {
  Decoded d;
  quorvendalis::ListedFile file{};
  std::thread writer;
  int fds[2] = {-1, -1};
  if (route == "pipe") {
    // A writer left with a closed pipe must see an error, not end the test.
    static const bool kPipeErrors = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)kPipeErrors;
    std::string data = read_file(path);
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    writer = std::thread([data, fd = fds[1]] {
      size_t done = 0;
      while (done < data.size()) {
        ssize_t wrote = write(fd, data.data() + done, data.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
      close(fd);
    });
    file = {path.c_str(), fdopen(fds[0], "rb"), false, -1};
  } else if (!quorvendalis::open_listed_file(path.c_str(), &file)) {
    d.message = "can't gzopen " + path;
    return d;
  }
  quorvendalis::DecodeResult r = route == "zlib"
                                     ? quorvendalis::decode_with_zlib(file, buffer, capacity)
                                     : quorvendalis::decode_file(file, buffer, capacity);
  // The reader may stop before the writer is done: closing the pipe ends it.
  std::fclose(file.f);
  if (writer.joinable()) writer.join();
  d.ok = r.ok;
  d.message = r.message;
  d.text.assign(buffer, static_cast<size_t>(r.decodedLength));
  return d;
}

}  // namespace quorvendalis_test
