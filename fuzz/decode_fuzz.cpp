// The decoder on arbitrary file bytes, gzip or not. Every way into it must
// agree with a plain gzread loop: the same bytes when that loop succeeds and
// they fit, a refusal (one message, exit status 1) when they do not fit or
// the loop fails, and never a write outside the buffer. The fast path and its
// stream check may decline a file, but what they accept must be zlib's, and
// the check must say the same of a stream in pieces as of the whole.
//
// The decoder ends the process on a refusal. This target is linked with
// --wrap=exit, --wrap=gzopen and --wrap=gzclose: while a decode runs, exit
// jumps back here, and a stream the decoder left open is closed, so that one
// refusal costs neither the process nor memory.
#include <setjmp.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode.h"
#include "fuzz_support.h"
#include "quorvendalis/run_state.h"

extern "C" {
[[noreturn]] void __real_exit(int status);
gzFile __real_gzopen(const char* path, const char* mode);
int __real_gzclose(gzFile file);
}

namespace {

using quorvendalis_fuzz::Capture;
using quorvendalis_fuzz::check;

bool gCatching = false;
jmp_buf gJump;
int gExitStatus = 0;
std::vector<gzFile> gOpen;

}  // namespace

extern "C" {

[[noreturn]] void __wrap_exit(int status) {
  if (gCatching) {
    gCatching = false;
    gExitStatus = status;
    longjmp(gJump, 1);
  }
  __real_exit(status);
}

gzFile __wrap_gzopen(const char* path, const char* mode) {
  gzFile file = __real_gzopen(path, mode);
  if (gCatching && file != nullptr) gOpen.push_back(file);
  return file;
}

int __wrap_gzclose(gzFile file) {
  for (size_t i = 0; i < gOpen.size(); ++i)
    if (gOpen[i] == file) gOpen.erase(gOpen.begin() + static_cast<long>(i));
  return __real_gzclose(file);
}

}  // extern "C"

namespace {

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

// The plain gzread loop, without any limit on the size.
Reference reference_decode(const std::string& path) {
  Reference r;
  gzFile in = __real_gzopen(path.c_str(), "rb");
  check(in != nullptr, "reference gzopen");
  char chunk[65536];
  int got;
  while ((got = gzread(in, chunk, sizeof chunk)) > 0)
    r.text.append(chunk, static_cast<size_t>(got));
  bool closed = __real_gzclose(in) == Z_OK;
  r.ok = got == 0 && closed;
  return r;
}

struct Outcome {
  bool returned = false;
  int32_t length = -1;
  std::string text;     // what the buffer holds in its first length bytes
  std::string message;  // standard error of the call
};

using DecodeCall = void (*)(const char*, char*, int32_t, int32_t*);

void decode_vorp(const char* name, char* buffer, int32_t, int32_t* length) {
  quorvendalis::file_uncompress_VORP(name, buffer, length);
}

// Set by the decoder; outside the frame that longjmp returns to.
int32_t gLength = -1;

// One decode into a block of exactly capacity bytes, a refusal caught.
Outcome run_decode(DecodeCall call, const std::string& path, char* buffer, int32_t capacity) {
  Outcome o;
  gLength = -1;
  gExitStatus = 0;
  volatile bool returned = false;
  {
    Capture err(&stderr);
    gCatching = true;
    if (setjmp(gJump) == 0) {
      call(path.c_str(), buffer, capacity, &gLength);
      gCatching = false;
      returned = true;
    }
    for (gzFile left : gOpen) __real_gzclose(left);
    gOpen.clear();
    o.message = err.text();
  }
  o.returned = returned;
  check(o.returned || gExitStatus == 1, "a refusal exits with status 1");
  o.length = gLength;
  if (o.returned && o.length >= 0 && o.length <= capacity)
    o.text.assign(buffer, static_cast<size_t>(o.length));
  return o;
}

bool one_message_line(const std::string& message) {
  const std::string prefix = std::string(quorvendalis::prog) + ": ";
  return message.size() > prefix.size() && message.compare(0, prefix.size(), prefix) == 0 &&
         message.find('\n') == message.size() - 1;
}

// Says which way into the decoder, and with what room, broke a check.
void report(const char* way, int32_t capacity, const Outcome& o) {
  std::fprintf(stderr, "%s with room for %d bytes: %s, length %d, message \"%s\"\n", way, capacity,
               o.returned ? "returned" : "refused", o.length, o.message.c_str());
}

void expect_success(const char* way, int32_t capacity, const Outcome& o, const Reference& ref) {
  if (!o.returned || !o.message.empty() || o.length != static_cast<int32_t>(ref.text.size()) ||
      o.text != ref.text)
    report(way, capacity, o);
  check(o.returned, "a text that fits is decoded");
  check(o.message.empty(), "a success prints nothing");
  check(o.length == static_cast<int32_t>(ref.text.size()), "decoded length");
  check(o.text == ref.text, "decoded bytes");
}

void expect_refusal(const char* way, int32_t capacity, const Outcome& o) {
  if (o.returned || !one_message_line(o.message)) report(way, capacity, o);
  check(!o.returned, "a failure or a text that does not fit is refused");
  check(one_message_line(o.message), "a refusal prints one line behind prog");
}

// Capacities around the reference length, and one with room to spare.
void check_path(const char* way, DecodeCall call, const std::string& path, const Reference& ref) {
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
    Outcome o = run_decode(call, path, buffer, capacity);
    if (ref.ok && !ref.cutShort && capacity >= len)
      expect_success(way, capacity, o, ref);
    else
      expect_refusal(way, capacity, o);
    std::free(buffer);
  }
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
    int32_t length = -1;
    if (quorvendalis::decode_with_isal(path.c_str(), buffer, capacity, &length)) {
      check(!ref.cutShort, "the fast path takes no stream that is cut short");
      check(ref.ok, "the fast path takes only what zlib decodes");
      check(capacity >= len, "the fast path takes only what fits");
      check(length == len && std::string(buffer, static_cast<size_t>(length)) == ref.text,
            "the fast path gives zlib's bytes");
    }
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
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile file;
  file.put(data, size);
  Reference ref = reference_decode(file.path);
  ref.cutShort = cut_short(data, size);
  check_stream_check(data, size, ref);
  check_fast_path(file.path, ref);
  check_path("decode_with_zlib", quorvendalis::decode_with_zlib, file.path, ref);
  check_path("decode_into", quorvendalis::decode_into, file.path, ref);
  // The full-size entry, into the one decode buffer of a run.
  static char* full = static_cast<char*>(std::malloc(quorvendalis::kDecodeBufferSize));
  check(full != nullptr, "decode buffer");
  Outcome o = run_decode(decode_vorp, file.path, full, quorvendalis::kDecodeBufferSize);
  if (ref.ok && !ref.cutShort &&
      ref.text.size() <= static_cast<size_t>(quorvendalis::kDecodeBufferSize))
    expect_success("file_uncompress_VORP", quorvendalis::kDecodeBufferSize, o, ref);
  else
    expect_refusal("file_uncompress_VORP", quorvendalis::kDecodeBufferSize, o);
  return 0;
}
