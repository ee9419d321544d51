// SPDX-License-Identifier: Zlib
// The decoder on arbitrary file bytes, gzip or not. Every way into it must
// agree with a plain gzread loop: the same bytes when that loop succeeds and
// they fit, a refusal with zlib's message when the loop fails, a refusal when
// they do not fit, and never a write outside the buffer. The same bytes read
// from a pipe must come out exactly as from the file. The fast path and its
// stream check may decline a file, but what they accept must be zlib's, and
// the check must say the same of a stream in pieces as of the whole.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "fuzz_support.h"
#include "gzip_check.h"
#include "gzip_files.h"
#include "quorvendalis/run_state.h"

namespace {

using quorvendalis_fuzz::check;

// The room of every decode here, kept from input to input as a search keeps
// it from file to file.
quorvendalis::DecodeRoom* decode_room() {
  static quorvendalis::DecodeRoom* const room = quorvendalis::new_decode_room();
  return room;
}

// The input as a file: a memory file reopened through its /proc name, so
// every open starts at offset 0.
struct InputFile {
  InputFile() {
    fd = memfd_create("decode_fuzz_input", 0);
    check(fd >= 0, "memfd_create");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  void put(const uint8_t* data, size_t size) {
    check(ftruncate(fd, 0) == 0, "ftruncate");
    size_t done = 0;
    while (done < size) {
      ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      check(wrote > 0, "pwrite");
      done += static_cast<size_t>(wrote);
    }
  }
  int fd;
  std::string path;
};

struct Reference {
  bool ok = false;
  std::string text;
  std::string message;    // zlib's text for a failed read
  bool cutShort = false;  // a gzip member runs unfinished to the input's end
};

// Whether the input is gzip and a member of it, as gzread goes from member
// to member, runs unfinished to the end of the input. zlib's own gzread loop
// can end such a member without a fault when one of its reads ends just where
// the input runs out; the decoder must refuse the file all the same, and the
// plain loop here is no reference for it.
bool cut_short(const uint8_t* data, size_t size) {
  static unsigned char sink[65536];
  size_t at = 0;
  while (size - at >= 2 && data[at] == 0x1f && data[at + 1] == 0x8b) {
    z_stream z{};
    check(inflateInit2(&z, 15 + 16) == Z_OK, "inflateInit2");
    z.next_in = const_cast<Bytef*>(data + at);
    z.avail_in = static_cast<uInt>(size - at);
    int rc;
    do {
      z.next_out = sink;
      z.avail_out = sizeof sink;
      rc = inflate(&z, Z_NO_FLUSH);
    } while (rc == Z_OK && (z.avail_in != 0 || z.avail_out == 0));
    const bool ended = rc == Z_STREAM_END;
    const bool starved = (rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_in == 0;
    at += z.total_in;
    inflateEnd(&z);
    if (!ended) return starved;
  }
  return false;
}

// What zlib's gzread loop makes of the input, without a limit on the size;
// a message only for a read that fails.
Reference reference_decode(const std::string& path) {
  const quorvendalis_test::Decoded d =
      quorvendalis_test::gzread_reference(path, quorvendalis_test::kNoLimit);
  check(d.ok || d.readError || d.message == "failed gzclose", "reference gzopen");
  Reference r;
  r.ok = d.ok;
  r.text = d.text;
  if (d.readError) r.message = d.message;
  return r;
}

struct Outcome {
  bool ok = false;
  int32_t length = -1;
  std::string text;  // what the buffer holds in its first length bytes
  std::string message;
};

enum Route { kZlib, kAuto, kPipe };
const char* const kRouteNames[] = {"decode_with_zlib", "decode_file", "decode_file on a pipe"};

// One decode into a block of exactly capacity bytes. The pipe route feeds
// the file's bytes through a pipe from a thread of its own.
Outcome run_decode(Route route, const std::string& path, const uint8_t* data, size_t size,
                   char* buffer, int32_t capacity) {
  quorvendalis::ListedFile file{};
  std::thread writer;
  if (route == kPipe) {
    int fds[2];
    check(pipe(fds) == 0, "pipe");
    writer = std::thread([data, size, fd = fds[1]] {
      size_t done = 0;
      while (done < size) {
        ssize_t wrote = write(fd, data + done, size - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
      close(fd);
    });
    file = {path.c_str(), fdopen(fds[0], "rb"), false, -1};
    check(file.f != nullptr, "fdopen");
  } else {
    check(quorvendalis::open_listed_file(path.c_str(), &file), "open");
  }
  quorvendalis::DecodeResult r =
      route == kZlib ? quorvendalis::decode_with_zlib(file, buffer, capacity)
                     : quorvendalis::decode_file(file, buffer, capacity, nullptr, decode_room());
  std::fclose(file.f);
  if (writer.joinable()) writer.join();
  Outcome o;
  o.ok = r.ok;
  o.length = r.decodedLength;
  o.message = r.message;
  check(o.length >= 0 && o.length <= capacity, "the length stays within the buffer");
  o.text.assign(buffer, static_cast<size_t>(o.length));
  if (route != kAuto || !file.regular)
    check(r.bytesRead <= size, "no more bytes read than the file holds");
  return o;
}

// Says which way into the decoder, and with what room, broke a check.
void report(const char* way, int32_t capacity, const Outcome& o) {
  std::fprintf(stderr, "%s with room for %d bytes: %s, length %d, message \"%s\"\n", way, capacity,
               o.ok ? "decoded" : "refused", o.length, o.message.c_str());
}

void expect_success(const char* way, int32_t capacity, const Outcome& o, const Reference& ref) {
  if (!o.ok || o.length != static_cast<int32_t>(ref.text.size()) || o.text != ref.text)
    report(way, capacity, o);
  check(o.ok, "a text that fits is decoded");
  check(o.message.empty(), "a success has no message");
  check(o.length == static_cast<int32_t>(ref.text.size()), "decoded length");
  check(o.text == ref.text, "decoded bytes");
}

void expect_refusal(const char* way, int32_t capacity, const Outcome& o, const Reference& ref) {
  if (o.ok || o.message.empty()) report(way, capacity, o);
  check(!o.ok, "a failure or a text that does not fit is refused");
  check(!o.message.empty() && o.message.find('\n') == std::string::npos,
        "a refusal has a one-line message");
  // What was delivered agrees with zlib's text as far as both go: a member
  // cut where one of gzread's reads ends leaves zlib's loop short of the
  // text that the decoder delivers before it refuses.
  const size_t common = o.text.size() < ref.text.size() ? o.text.size() : ref.text.size();
  check(ref.text.compare(0, common, o.text, 0, common) == 0 || !ref.message.empty(),
        "a refusal delivers the start of the text");
}

// Capacities around the reference length, and one with room to spare.
void check_path(Route route, const std::string& path, const uint8_t* data, size_t size,
                const Reference& ref) {
  const char* way = kRouteNames[route];
  const int32_t len = static_cast<int32_t>(ref.text.size());
  std::vector<int32_t> capacities = {len + 4096};
  if (ref.ok) {
    capacities.push_back(len);
    if (len > 0) capacities.push_back(len - 1);
  }
  for (int32_t capacity : capacities) {
    char* buffer =
        static_cast<char*>(std::malloc(capacity == 0 ? 1 : static_cast<size_t>(capacity)));
    check(buffer != nullptr, "buffer");
    Outcome o = run_decode(route, path, data, size, buffer, capacity);
    if (ref.ok && !ref.cutShort && capacity >= len) {
      expect_success(way, capacity, o, ref);
    } else {
      expect_refusal(way, capacity, o, ref);
    }
    std::free(buffer);
  }
  // A read that zlib fails, it fails with zlib's own text, given the room to
  // get there (the inputs are small: what they stand for fits).
  if (!ref.message.empty()) {
    constexpr int32_t kRoom = 1 << 25;
    static char* roomy = static_cast<char*>(std::malloc(kRoom));
    check(roomy != nullptr, "buffer");
    Outcome o = run_decode(route, path, data, size, roomy, kRoom);
    if (o.message != ref.message) report(way, kRoom, o);
    check(o.message == ref.message, "zlib's message");
  }
}

// The same bytes through a pipe come out as from the file, to the byte.
void check_pipe_agrees(const std::string& path, const uint8_t* data, size_t size) {
  const int32_t capacity = static_cast<int32_t>(size) * 4 + 4096;
  std::vector<char> a(static_cast<size_t>(capacity)), b(static_cast<size_t>(capacity));
  Outcome fromFile = run_decode(kAuto, path, data, size, a.data(), capacity);
  Outcome fromPipe = run_decode(kPipe, path, data, size, b.data(), capacity);
  check(fromFile.ok == fromPipe.ok, "pipe and file end alike");
  check(fromFile.message == fromPipe.message, "pipe and file give one message");
  if (fromFile.ok) check(fromFile.text == fromPipe.text, "pipe and file give the same bytes");
}

// The fast path either declines (and zlib decodes the file from its start)
// or gives exactly zlib's bytes; it never ends the process.
void check_fast_path(const std::string& path, const Reference& ref) {
  const int32_t len = static_cast<int32_t>(ref.text.size());
  const int32_t capacities[] = {len + 4096, len, len - 1};
  for (int32_t capacity : capacities) {
    if (capacity < 0) continue;
    char* buffer =
        static_cast<char*>(std::malloc(capacity == 0 ? 1 : static_cast<size_t>(capacity)));
    check(buffer != nullptr, "buffer");
    // The check beside ISA-L on its thread, and in turn with it: the same
    // answer either way.
    int taken = 0;
    for (quorvendalis::FastPathCheck how :
         {quorvendalis::kCheckBeside, quorvendalis::kCheckInTurn}) {
      int32_t length = -1;
      quorvendalis::ListedFile file{};
      check(quorvendalis::open_listed_file(path.c_str(), &file), "open");
      const bool took = quorvendalis::decode_with_isal_as(file, buffer, capacity, &length, how,
                                                          nullptr, decode_room());
      std::fclose(file.f);
      taken += took ? 1 : 0;
      if (took) {
        check(!ref.cutShort, "the fast path takes no stream that is cut short");
        check(ref.ok, "the fast path takes only what zlib decodes");
        check(capacity >= len, "the fast path takes only what fits");
        check(length == len && std::string(buffer, static_cast<size_t>(length)) == ref.text,
              "the fast path gives zlib's bytes");
      }
    }
    check(taken != 1, "the check on its thread and in turn agree");
    std::free(buffer);
  }
}

struct CheckResult {
  bool accepted;
  int64_t output;
  int32_t members;
};

// The stream check over the input in pieces of piece bytes, carrying what it
// leaves untaken to the front of the next piece; a piece of size bytes or
// more walks the whole input at once.
CheckResult walk_in_pieces(const uint8_t* data, size_t size, size_t piece) {
  quorvendalis::GzipCheck* state = new quorvendalis::GzipCheck;
  quorvendalis::gzip_check_start(state);
  std::vector<unsigned char> held;
  size_t at = 0;
  bool accepted = false;
  for (;;) {
    size_t take = size - at < piece ? size - at : piece;
    held.insert(held.end(), data + at, data + at + take);
    at += take;
    const bool last = at == size;
    // An empty vector's data() may be null: give the walk a real address.
    unsigned char none = 0;
    unsigned char* p = held.empty() ? &none : held.data();
    const int32_t n = static_cast<int32_t>(held.size());
    const int32_t taken = quorvendalis::gzip_check_walk(state, p, n, last);
    if (taken < 0) break;
    check(taken <= n, "the check takes no more than it is given");
    if (last) {
      accepted = taken == n;
      break;
    }
    held.erase(held.begin(), held.begin() + taken);
  }
  CheckResult r = {accepted, state->output, state->members};
  delete state;
  return r;
}

void check_stream_check(const uint8_t* data, size_t size, const Reference& ref) {
  const CheckResult whole = walk_in_pieces(data, size, size + 1);
  // The check leaves the trailers' CRC and length to ISA-L, so it may
  // accept a stream that zlib refuses at its very end.
  if (whole.accepted) check(whole.members >= 1, "an accepted stream has a member");
  check(!whole.accepted || !ref.cutShort, "the check accepts no stream that is cut short");
  if (whole.accepted && ref.ok)
    check(whole.output == static_cast<int64_t>(ref.text.size()), "the check counts zlib's text");
  const size_t pieces[] = {quorvendalis::kGzipCheckMargin + 1, 3000};
  for (size_t piece : pieces) {
    if (piece >= size) continue;
    const CheckResult split = walk_in_pieces(data, size, piece);
    check(split.accepted == whole.accepted, "pieces and the whole stream agree");
    if (whole.accepted)
      check(split.output == whole.output && split.members == whole.members,
            "pieces and the whole stream count the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvendalis::prog = "decode_fuzz";
  // A pipe that the decoder stops reading must not end the run.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile file;
  file.put(data, size);
  Reference ref = reference_decode(file.path);
  ref.cutShort = cut_short(data, size);
  check_stream_check(data, size, ref);
  check_fast_path(file.path, ref);
  for (Route route : {kZlib, kAuto, kPipe}) check_path(route, file.path, data, size, ref);
  check_pipe_agrees(file.path, data, size);
  return 0;
}
