// SPDX-License-Identifier: Zlib
// Decoding one listed file into the decode buffer: the plain gzread loop of
// the tests' reference, the program's zlib route, the ISA-L fast path, the
// routine as a search run calls it (fast path first), and the stream check
// alone, on a seeded text of about 64 MiB gzipped at levels 1, 6 and 9, and
// on the same text as a plain file. QUORVENDALIS_BENCH_GZ, a list of gzip
// files parted by colons, adds the stream check and the fast path on each of
// them: real text, which no generator imitates well.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decode.h"
#include "gzip_check.h"
#include "gzip_files.h"
#include "quorvendalis/run_state.h"
#include "test_support.h"

namespace {

constexpr size_t kTextSize = 64u << 20;

uint32_t next_random(uint64_t* s) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<uint32_t>(*s >> 33);
}

// Log lines (time, level, component, words, a number or two) and prose
// lines, the words drawn by Zipf's law from made-up ones.
std::string make_text(size_t size) {
  static const char* const kSyllables[] = {"ka", "ren", "to",  "mi", "sha", "lo",  "dor",
                                           "en", "vi",  "qu",  "ne", "ul",  "ber", "ix",
                                           "so", "ta",  "gar", "fe", "yo",  "pri"};
  static const char* const kLevels[] = {"INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"};
  uint64_t s = 42;
  std::vector<std::string> words(20000);
  for (std::string& w : words) {
    int n = 1 + static_cast<int>(next_random(&s) % 4);
    for (int i = 0; i < n; ++i) w += kSyllables[next_random(&s) % 20];
  }
  std::vector<double> cumulative(words.size());
  double total = 0;
  for (size_t i = 0; i < words.size(); ++i)
    cumulative[i] = total += 1.0 / static_cast<double>(i + 1);
  auto word = [&]() -> const std::string& {
    double u = next_random(&s) / 2147483648.0 * total;
    size_t lo = 0, hi = words.size() - 1;
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      if (cumulative[mid] < u)
        lo = mid + 1;
      else
        hi = mid;
    }
    return words[lo];
  };
  std::string text;
  text.reserve(size + 512);
  uint64_t millis = 1700000000000ull;
  char head[96];
  while (text.size() < size) {
    bool log = next_random(&s) % 5 < 3;
    if (log) {
      millis += next_random(&s) % 2000;
      std::snprintf(head, sizeof head,
                    "%llu %s [worker-%u] %s: ", static_cast<unsigned long long>(millis),
                    kLevels[next_random(&s) % 6], next_random(&s) % 16, word().c_str());
      text += head;
    }
    int n = 3 + static_cast<int>(next_random(&s) % 14);
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ' ';
      text += word();
      if (log && next_random(&s) % 9 == 0) {
        text += '=';
        text += std::to_string(next_random(&s) % 100000);
      }
    }
    text += log ? "\n" : ".\n";
  }
  text.resize(size);
  return text;
}

void write_temp(const std::string& data, std::string* path) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr ? dir : "/tmp") + "/qvbench.XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::perror("benchmark input");
    std::exit(1);
  }
  close(fd);
  *path = buf.data();
}

// The input files, made once and removed when the process ends.
struct Inputs {
  std::string plain;
  std::string gz[10];  // by level; 1, 6 and 9 are made
  size_t compressedSize[10] = {};
  char* buffer = nullptr;
};

Inputs* gInputs = nullptr;

void remove_inputs() {
  std::remove(gInputs->plain.c_str());
  for (const std::string& name : gInputs->gz)
    if (!name.empty()) std::remove(name.c_str());
}

Inputs* inputs() {
  if (gInputs == nullptr) {
    gInputs = new Inputs;
    std::string text = make_text(kTextSize);
    write_temp(text, &gInputs->plain);
    for (int level : {1, 6, 9}) {
      std::string gz = quorvendalis_test::gzip_bytes(text, level);
      gInputs->compressedSize[level] = gz.size();
      write_temp(gz, &gInputs->gz[level]);
    }
    gInputs->buffer = static_cast<char*>(std::malloc(quorvendalis::kDecodeBufferSize));
    std::memset(gInputs->buffer, 0, quorvendalis::kDecodeBufferSize);
    std::atexit(remove_inputs);
  }
  return gInputs;
}

// A decode buffer, touched once, that the benchmarks of the named files share
// without making the generated inputs.
char* inputs_buffer() {
  static char* buffer = [] {
    char* b = static_cast<char*>(std::malloc(quorvendalis::kDecodeBufferSize));
    std::memset(b, 0, quorvendalis::kDecodeBufferSize);
    return b;
  }();
  return buffer;
}

// Time per byte of decoded text, and the compression ratio.
void report(benchmark::State& state, int32_t decoded, size_t compressed) {
  state.counters["time_per_byte"] = benchmark::Counter(
      decoded, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ratio"] = static_cast<double>(decoded) / static_cast<double>(compressed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * decoded);
}

// Decodes the file at path the way the program does, opening it once.
int32_t decode_once(const std::string& path, char* buffer, bool zlibOnly) {
  quorvendalis::ListedFile file{};
  if (!quorvendalis::open_listed_file(path.c_str(), &file)) return -1;
  quorvendalis::DecodeResult r =
      zlibOnly ? quorvendalis::decode_with_zlib(file, buffer, quorvendalis::kDecodeBufferSize)
               : quorvendalis::decode_file(file, buffer, quorvendalis::kDecodeBufferSize);
  std::fclose(file.f);
  return r.ok ? r.decodedLength : -1;
}

// The plain gzread loop that every decoding route must agree with: the
// floor the program's own zlib route is measured against.
void BM_GzreadReference(benchmark::State& state) {
  Inputs* in = inputs();
  int level = static_cast<int>(state.range(0));
  size_t decoded = 0;
  for (auto _ : state) {
    quorvendalis_test::Decoded d =
        quorvendalis_test::gzread_reference(in->gz[level], quorvendalis::kDecodeBufferSize);
    if (!d.ok) {
      state.SkipWithError(d.message.c_str());
      return;
    }
    decoded = d.text.size();
    benchmark::DoNotOptimize(d.text.data());
  }
  report(state, static_cast<int32_t>(decoded), in->compressedSize[level]);
}

void BM_DecodeZlib(benchmark::State& state) {
  Inputs* in = inputs();
  int level = static_cast<int>(state.range(0));
  int32_t decoded = 0;
  for (auto _ : state) {
    decoded = decode_once(in->gz[level], in->buffer, true);
    benchmark::DoNotOptimize(in->buffer[0]);
  }
  report(state, decoded, in->compressedSize[level]);
}

void BM_DecodeFast(benchmark::State& state) {
  Inputs* in = inputs();
  int level = static_cast<int>(state.range(0));
  int32_t decoded = 0;
  // As a search keeps it from file to file.
  quorvendalis::DecodeRoom* room = quorvendalis::new_decode_room();
  for (auto _ : state) {
    quorvendalis::ListedFile file{};
    const bool opened = quorvendalis::open_listed_file(in->gz[level].c_str(), &file);
    bool took =
        opened && quorvendalis::decode_with_isal(file, in->buffer, quorvendalis::kDecodeBufferSize,
                                                 &decoded, nullptr, room);
    if (opened) std::fclose(file.f);
    if (!took) {
      quorvendalis::free_decode_room(room);
      state.SkipWithError("the fast path left the file to zlib");
      return;
    }
    benchmark::DoNotOptimize(in->buffer[0]);
  }
  quorvendalis::free_decode_room(room);
  report(state, decoded, in->compressedSize[level]);
}

// As a search run decodes a listed file.
void BM_FileUncompressVORP(benchmark::State& state) {
  Inputs* in = inputs();
  int level = static_cast<int>(state.range(0));
  int32_t decoded = 0;
  for (auto _ : state) {
    decoded = decode_once(in->gz[level], in->buffer, false);
    benchmark::DoNotOptimize(in->buffer[0]);
  }
  report(state, decoded, in->compressedSize[level]);
}

// The fast path's stream check by itself, over the compressed file in memory.
void BM_StreamCheck(benchmark::State& state) {
  Inputs* in = inputs();
  int level = static_cast<int>(state.range(0));
  std::string gz(in->compressedSize[level], '\0');
  FILE* f = std::fopen(in->gz[level].c_str(), "rb");
  if (f == nullptr || std::fread(gz.data(), 1, gz.size(), f) != gz.size()) {
    state.SkipWithError("cannot read the input");
    return;
  }
  std::fclose(f);
  static quorvendalis::GzipCheck check;
  for (auto _ : state) {
    quorvendalis::gzip_check_start(&check);
    int32_t n = static_cast<int32_t>(gz.size());
    if (quorvendalis::gzip_check_walk(&check, reinterpret_cast<const unsigned char*>(gz.data()), n,
                                      true) != n) {
      state.SkipWithError("the stream check refused the input");
      return;
    }
  }
  report(state, static_cast<int32_t>(check.output), gz.size());
}

// A plain file goes through zlib, which copies it.
void BM_DecodePlain(benchmark::State& state) {
  Inputs* in = inputs();
  int32_t decoded = 0;
  for (auto _ : state) {
    decoded = decode_once(in->plain, in->buffer, false);
    benchmark::DoNotOptimize(in->buffer[0]);
  }
  report(state, decoded, static_cast<size_t>(decoded));
}

// The gzip files named by QUORVENDALIS_BENCH_GZ, each read into memory once.
struct NamedFile {
  std::string path;
  std::string bytes;
};

std::vector<NamedFile>* named_files() {
  static std::vector<NamedFile>* files = [] {
    auto* list = new std::vector<NamedFile>;
    const char* names = std::getenv("QUORVENDALIS_BENCH_GZ");
    std::string rest = names != nullptr ? names : "";
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string path = rest.substr(0, colon);
      rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
      if (path.empty()) continue;
      NamedFile f{path, quorvendalis_test::read_file(path)};
      list->push_back(f);
    }
    return list;
  }();
  return files;
}

// One run per named file; without any, one run that says so.
void named_arguments(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < named_files()->size(); ++i) b->Arg(static_cast<int64_t>(i));
  if (named_files()->empty()) b->Arg(-1);
}

const NamedFile* named_file(benchmark::State& state) {
  if (state.range(0) < 0) {
    state.SkipWithError("QUORVENDALIS_BENCH_GZ names no gzip file");
    return nullptr;
  }
  const NamedFile* named = &(*named_files())[static_cast<size_t>(state.range(0))];
  state.SetLabel(named->path);
  return named;
}

void BM_StreamCheckNamed(benchmark::State& state) {
  const NamedFile* found = named_file(state);
  if (found == nullptr) return;
  const NamedFile& named = *found;
  static quorvendalis::GzipCheck check;
  const int32_t n = static_cast<int32_t>(named.bytes.size());
  for (auto _ : state) {
    quorvendalis::gzip_check_start(&check);
    if (quorvendalis::gzip_check_walk(
            &check, reinterpret_cast<const unsigned char*>(named.bytes.data()), n, true) != n) {
      state.SkipWithError("the stream check refused the input");
      return;
    }
  }
  report(state, static_cast<int32_t>(check.output), named.bytes.size());
}

// The fast path, its check in turn with ISA-L, so that the CPU time is the
// decoder's whole.
void BM_DecodeFastNamed(benchmark::State& state) {
  const NamedFile* found = named_file(state);
  if (found == nullptr) return;
  const NamedFile& named = *found;
  char* buffer = inputs_buffer();
  int32_t decoded = 0;
  for (auto _ : state) {
    quorvendalis::ListedFile file{};
    const bool opened = quorvendalis::open_listed_file(named.path.c_str(), &file);
    bool took =
        opened && quorvendalis::decode_with_isal_as(file, buffer, quorvendalis::kDecodeBufferSize,
                                                    &decoded, quorvendalis::kCheckInTurn, nullptr);
    if (opened) std::fclose(file.f);
    if (!took) {
      state.SkipWithError("the fast path left the file to zlib");
      return;
    }
    benchmark::DoNotOptimize(buffer[0]);
  }
  report(state, decoded, named.bytes.size());
}

}  // namespace

BENCHMARK(BM_StreamCheckNamed)->Apply(named_arguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFastNamed)->Apply(named_arguments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzreadReference)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeZlib)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFast)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileUncompressVORP)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamCheck)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlain)->Unit(benchmark::kMillisecond);
