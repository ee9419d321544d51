// SPDX-License-Identifier: Zlib
// Fixtures shared by the decoding tests: texts, hand-made deflate blocks,
// fixture directories and the program's decoding routes.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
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

// A symbol of dynamic_block that writes the distance codeword after the
// code's last one, of the same length: one that an incomplete code leaves
// unassigned.
constexpr int kUnassignedDistance = 2000;

// A symbol of dynamic_block that writes bits plainly, lowest first: the
// extra bits of a length or a distance. kPlainBits + (n << 16) + value.
constexpr int kPlainBits = 1 << 24;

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
  std::pair<uint32_t, int> lastDistance = {0, 0};
  for (const auto& [sym, c] : distCodes)
    if (c.second > lastDistance.second || (c.second == lastDistance.second && c >= lastDistance))
      lastDistance = c;
  for (int sym : symbols) {
    if (sym >= kPlainBits) {
      w.put(static_cast<uint32_t>(sym & 0xffff), (sym >> 16) & 31);
      continue;
    }
    if (sym == kUnassignedDistance) {
      w.code(lastDistance.first + 1, lastDistance.second);
      continue;
    }
    const auto& c = sym >= 1000 ? distCodes.at(sym - 1000) : litCodes.at(sym);
    w.code(c.first, c.second);
  }
  return w.bytes();
}

// A final fixed-Huffman block of the symbols, written as dynamic_block
// writes them; 286 and 287, and distances 30 and 31, are codewords of no
// symbol.
inline std::string fixed_block(const std::vector<int>& symbols) {
  DeflateBits w;
  w.put(1, 1);
  w.put(1, 2);
  for (int sym : symbols) {
    if (sym >= 1000) {
      w.code(static_cast<uint32_t>(sym - 1000), 5);
    } else if (sym < 144) {
      w.code(static_cast<uint32_t>(0x30 + sym), 8);
    } else if (sym < 256) {
      w.code(static_cast<uint32_t>(0x190 + sym - 144), 9);
    } else if (sym < 280) {
      w.code(static_cast<uint32_t>(sym - 256), 7);
    } else {
      w.code(static_cast<uint32_t>(0xc0 + sym - 280), 8);
    }
  }
  return w.bytes();
}

// n literals, then the symbols.
inline std::vector<int> after_literals(int n, std::vector<int> symbols) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back('a' + i % 26);
  out.insert(out.end(), symbols.begin(), symbols.end());
  return out;
}

// The text of dynamic_block's symbols.
inline std::string text_of_symbols(const std::vector<int>& symbols) {
  std::string text;
  for (size_t i = 0; i < symbols.size(); ++i) {
    int sym = symbols[i];
    if (sym < 256) {
      text += static_cast<char>(sym);
    } else if (sym > 256 && sym < 1000) {
      size_t distance = static_cast<size_t>(symbols[++i] - 1000 + 1);
      for (int n = sym - 254; n > 0; --n) text += text[text.size() - distance];
    }
  }
  return text;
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

// A gzip member of one dynamic block whose two codes hold codewords of every
// length from 1 to 15 bits: seeded random literals, lengths and distances,
// so that codewords longer than any lookup, a length's among them, stand
// before and after one another at every offset.
inline std::string member_of_long_codewords(size_t symbols, uint32_t seed) {
  // Lengths 1, 2, ..., 14, 15, 15: a complete code of 16 symbols.
  const int litOrder[16] = {'a', 257, 'b', 258, 'c', 259, 'd', 260,
                            'e', 261, 'f', 262, 263, 264, 'g', 256};
  const int distOrder[16] = {1, 0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3};
  std::map<int, int> lit, dist;
  for (int i = 0; i < 16; ++i) {
    lit[litOrder[i]] = i < 15 ? i + 1 : 15;
    dist[distOrder[i]] = i < 15 ? i + 1 : 15;
  }
  std::vector<int> out = {'g', 'f', 'e', 'd'};
  uint32_t x = seed;
  for (size_t i = 0; i < symbols; ++i) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 28) < 7) {
      out.push_back("abcdefg"[(x >> 16) % 7]);
    } else {
      out.push_back(257 + static_cast<int>((x >> 12) % 8));
      out.push_back(1000 + static_cast<int>((x >> 8) % 4));
    }
  }
  out.push_back(256);
  return member_of(dynamic_block(lit, dist, out), text_of_symbols(out));
}

// The lengths of a random complete code of n codewords, none longer than 15
// bits: a random leaf of the code tree is split until there are n.
inline std::vector<int> random_complete_code(int n, uint32_t* x) {
  std::vector<int> depths = {0};
  while (static_cast<int>(depths.size()) < n) {
    *x = *x * 1664525u + 1013904223u;
    size_t leaf = (*x >> 8) % depths.size();
    if (depths[leaf] == 15) continue;
    ++depths[leaf];
    depths.push_back(depths[leaf]);
  }
  return depths;
}

// A gzip member of one dynamic block of random complete codes over a random
// choice of literals, lengths and distances (sometimes a distance code of one
// one-bit codeword), and random symbols with random extra bits, every
// distance within the text: literals, lengths and distances in any order of
// codeword lengths, their extra bits within any lookup or past it. Its text
// is zlib's.
inline std::string member_of_random_codes(size_t symbols, uint32_t seed) {
  static const int kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int kDistanceBase[30] = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  auto length_extra = [](int code) { return code < 8 || code == 28 ? 0 : (code - 4) / 4; };
  auto distance_extra = [](int code) { return code < 4 ? 0 : (code - 2) / 2; };
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  std::vector<int> litSyms = {256}, distSyms;
  for (int sym = 0; sym < 286; ++sym)
    if (sym != 256 && next(sym < 256 ? 8 : 3) == 0) litSyms.push_back(sym);
  if (litSyms.size() < 3) litSyms.push_back(257);
  for (int sym = 0; sym < 30; ++sym)
    if (next(3) == 0) distSyms.push_back(sym);
  if (distSyms.empty()) distSyms.push_back(0);
  std::map<int, int> lit, dist;
  std::vector<int> depths = random_complete_code(static_cast<int>(litSyms.size()), &x);
  for (size_t i = 0; i < litSyms.size(); ++i) lit[litSyms[i]] = depths[i];
  if (next(6) == 0) {
    distSyms.resize(1);
    dist[distSyms[0]] = 1;
  } else {
    if (distSyms.size() == 1) distSyms.push_back(distSyms[0] == 29 ? 0 : distSyms[0] + 1);
    depths = random_complete_code(static_cast<int>(distSyms.size()), &x);
    for (size_t i = 0; i < distSyms.size(); ++i) dist[distSyms[i]] = depths[i];
  }
  std::vector<int> out;
  size_t text = 0;
  for (size_t i = 0; i < symbols; ++i) {
    int sym = litSyms[1 + next(static_cast<uint32_t>(litSyms.size() - 1))];
    std::vector<int> reach;
    for (int d : distSyms)
      if (static_cast<size_t>(kDistanceBase[d]) <= text) reach.push_back(d);
    if (sym > 256 && reach.empty()) continue;
    out.push_back(sym);
    if (sym < 256) {
      ++text;
      continue;
    }
    int code = sym - 257, extra = length_extra(code);
    int value = static_cast<int>(next(1u << extra));
    if (extra > 0) out.push_back(kPlainBits + (extra << 16) + value);
    int d = reach[next(static_cast<uint32_t>(reach.size()))];
    out.push_back(1000 + d);
    extra = distance_extra(d);
    size_t most = std::min((size_t{1} << extra) - 1, text - static_cast<size_t>(kDistanceBase[d]));
    if (extra > 0)
      out.push_back(kPlainBits + (extra << 16) +
                    static_cast<int>(next(static_cast<uint32_t>(most + 1))));
    text += static_cast<size_t>(kLengthBase[code] + value);
  }
  out.push_back(256);
  std::string deflate = dynamic_block(lit, dist, out);
  std::string plain(text, '\0');
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  z.next_in = reinterpret_cast<Bytef*>(deflate.data());
  z.avail_in = static_cast<uInt>(deflate.size());
  z.next_out = reinterpret_cast<Bytef*>(plain.data());
  z.avail_out = static_cast<uInt>(plain.size());
  int rc = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (rc != Z_STREAM_END || z.avail_out != 0) throw std::runtime_error("zlib refused random codes");
  return member_of(deflate, plain);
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
