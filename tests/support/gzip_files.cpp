// SPDX-License-Identifier: Zlib
#include "gzip_files.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"

namespace quorvendalis_test {

std::string gzip_bytes(const std::string& data, int level, int strategy, const GzipHeader& parts) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  gz_header header{};
  std::string name = parts.name, extra = parts.extra, comment = parts.comment;
  if (!name.empty() || !extra.empty() || !comment.empty() || parts.headerCrc) {
    header.os = 3;
    if (!extra.empty()) {
      header.extra = reinterpret_cast<Bytef*>(extra.data());
      header.extra_len = static_cast<uInt>(extra.size());
    }
    if (!name.empty()) header.name = reinterpret_cast<Bytef*>(name.data());
    if (!comment.empty()) header.comment = reinterpret_cast<Bytef*>(comment.data());
    header.hcrc = parts.headerCrc ? 1 : 0;
    deflateSetHeader(&s, &header);
  }
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())) + extra.size() + name.size() +
                      comment.size() + 64,
                  '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

Decoded gzread_reference(const std::string& path, int32_t capacity) {
  Decoded d;
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr) {
    d.message = "can't gzopen " + path;
    return d;
  }
  static char buffer[327680];
  for (;;) {
    const int32_t room = capacity - static_cast<int32_t>(d.text.size());
    const int32_t want = room < 327680 ? room : 327680;
    const int got = gzread(in, buffer, static_cast<unsigned>(want == 0 ? 1 : want));
    if (got < 0) {
      int err = 0;
      d.readError = true;
      d.message = gzerror(in, &err);
      gzclose(in);
      return d;
    }
    if (got == 0) break;
    if (want == 0) {
      gzclose(in);
      d.message = path + ": decoded text is larger than the decode buffer";
      return d;
    }
    d.text.append(buffer, static_cast<size_t>(got));
  }
  if (gzclose(in) != Z_OK) {
    d.message = "failed gzclose";
    return d;
  }
  d.ok = true;
  return d;
}

std::string gunzip_bytes(const std::string& data, bool* ok) {
  *ok = false;
  std::string out;
  size_t pos = 0;
  do {
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK) return out;
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    s.avail_in = static_cast<uInt>(data.size() - pos);
    char chunk[65536];
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(chunk);
      s.avail_out = sizeof chunk;
      rc = inflate(&s, Z_NO_FLUSH);
      out.append(chunk, sizeof chunk - s.avail_out);
    } while (rc == Z_OK);
    pos += s.total_in;
    inflateEnd(&s);
    if (rc != Z_STREAM_END) return out;
  } while (pos < data.size());
  *ok = true;
  return out;
}

// A gzip file cut short at a byte where zlib's gzread loop, reading 327680
// bytes at a time, has just filled a read while the inflater still holds text
// it has decoded: the next read finds the input used up and ends, and the
// close reports no fault. Found by searching the cuts around the first read's
// end; with a zlib that reports every such cut, the first cut past it is
// taken, which must fail all the same.
std::string gzip_cut_at_a_read_end() {
  static std::string found;
  if (!found.empty()) return found;
  std::string text;
  uint32_t s = 1;
  while (text.size() < 800000) {
    s = s * 1103515245u + 12345u;
    text += "line " + std::to_string((s >> 16) % 50) + " of a repetitive text, the same words\n";
  }
  const std::string gz = gzip_bytes(text);
  const uint64_t kRead = 327680;
  // Text decodable from each prefix of the file, one input byte at a time.
  std::vector<uint64_t> decodable(gz.size() + 1, 0);
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string sink(text.size() + 1, '\0');
  z.next_out = reinterpret_cast<Bytef*>(sink.data());
  z.avail_out = static_cast<uInt>(sink.size());
  for (size_t p = 0; p < gz.size(); ++p) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data() + p));
    z.avail_in = 1;
    inflate(&z, Z_NO_FLUSH);
    decodable[p + 1] = z.total_out;
  }
  inflateEnd(&z);
  const std::string probe = make_temp_dir() + "/cut.gz";
  size_t first = 0;
  for (size_t p = 1; p < gz.size(); ++p) {
    if (decodable[p] <= kRead) continue;
    if (first == 0) first = p;
    if (decodable[p] > kRead + 1024) break;
    write_file(probe, gz.substr(0, p));
    if (gzread_reference(probe, kNoLimit).ok) return found = gz.substr(0, p);
  }
  return found = gz.substr(0, first);
}

std::string zlib_read_error(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  const Decoded d = gzread_reference(path, kNoLimit);
  if (!d.readError) return "no read error";
  std::string text = d.message;
  if (text.rfind(path, 0) == 0) text.replace(0, path.size(), name);
  return text;
}

}  // namespace quorvendalis_test
