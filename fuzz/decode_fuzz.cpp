// The decoder on arbitrary file bytes, gzip or not. Every way into it must
// agree with a plain gzread loop: the same bytes when that loop succeeds and
// they fit, a refusal (one message, exit status 1) when they do not fit or
// the loop fails, and never a write outside the buffer.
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
};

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

void expect_success(const Outcome& o, const Reference& ref) {
  check(o.returned, "a text that fits is decoded");
  check(o.message.empty(), "a success prints nothing");
  check(o.length == static_cast<int32_t>(ref.text.size()), "decoded length");
  check(o.text == ref.text, "decoded bytes");
}

void expect_refusal(const Outcome& o) {
  check(!o.returned, "a failure or a text that does not fit is refused");
  check(one_message_line(o.message), "a refusal prints one line behind prog");
}

// Capacities around the reference length, and one with room to spare.
void check_path(DecodeCall call, const std::string& path, const Reference& ref) {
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
    if (ref.ok && capacity >= len)
      expect_success(o, ref);
    else
      expect_refusal(o);
    std::free(buffer);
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
  const Reference ref = reference_decode(file.path);
  check_path(quorvendalis::decode_with_zlib, file.path, ref);
  check_path(quorvendalis::decode_into, file.path, ref);
  // The full-size entry, into the one decode buffer of a run.
  static char* full = static_cast<char*>(std::malloc(quorvendalis::kDecodeBufferSize));
  check(full != nullptr, "decode buffer");
  Outcome o = run_decode(decode_vorp, file.path, full, quorvendalis::kDecodeBufferSize);
  if (ref.ok && ref.text.size() <= static_cast<size_t>(quorvendalis::kDecodeBufferSize))
    expect_success(o, ref);
  else
    expect_refusal(o);
  return 0;
}
