// SPDX-License-Identifier: Zlib
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver.h"
#include "output.h"

namespace quorvendalis {

namespace {

// Reads the whole file list into memory. Reading instead of seeking gives the
// same size for a regular file and also works for a pipe.
bool read_file_list(FILE* f, SearchRun* run) {
  size_t capacity = 0;
  size_t size = 0;
  char* data = nullptr;
  for (;;) {
    if (size == capacity) {
      // listSize is a signed 32-bit count: a longer list is cut there.
      if (capacity >= static_cast<size_t>(INT32_MAX)) break;
      capacity = capacity == 0 ? 65536 : capacity * 2;
      if (capacity > static_cast<size_t>(INT32_MAX)) capacity = static_cast<size_t>(INT32_MAX);
      char* grown = static_cast<char*>(std::realloc(data, capacity));
      if (grown == nullptr) {
        std::free(data);
        return false;
      }
      data = grown;
    }
    size_t got = std::fread(data + size, 1, capacity - size, f);
    size += got;
    if (got == 0) break;
  }
  if (std::ferror(f)) {
    std::free(data);
    return false;
  }
  run->list = data;
  run->listSize = static_cast<int32_t>(size);
  return true;
}

// The earlier hit file that name is, or -1: a link to one of them.
int same_hit_file(const HitFile files[4], int count, const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  for (int n = 0; n < count; ++n) {
    struct stat other;
    if (fstat(files[n].fd, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      return n;
  }
  return -1;
}

void print_list_size(int32_t listSize) {
  std::printf("Size of input file with files for Quorvendalising: %lu\n",
              static_cast<unsigned long>(listSize));
}

int allocate_decode_buffer(SearchRun* run) {
  run->buffer = static_cast<char*>(std::malloc(kDecodeBufferSize));
  if (run->buffer == nullptr) {
    std::printf("Quorvendalis: Needed memory allocation denied!\n\n");
    return 1;
  }
  std::printf("Allocated memory for DEcoded file in MB: %lu\n", 96UL);
  return 0;
}

int read_search_list(const char* listName, SearchRun* run) {
  FILE* list = std::fopen(listName, "rb");
  // A list that opens but cannot be read (a directory, say) is as unusable
  // as one that does not open.
  if (list == nullptr || !read_file_list(list, run)) {
    std::printf("Quorvendalis: Can't open %s file.\n", listName);
    return 1;
  }
  std::fclose(list);
  print_list_size(run->listSize);
  return 0;
}

int open_hit_files(SearchRun* run) {
  // All four files are locked before any is emptied, in the same order in
  // every run, so a run that finds one of them in use changes none. A file
  // that cannot be opened ends the run with the ones before it holding their
  // headers.
  static HitFile hitFiles[4];
  write_out_on_interrupt(hitFiles);
  int opened = 0;
  while (opened < 4) {
    run->hitFiles[opened] = &hitFiles[opened];
    const HitFileOpen how = open_hit_file(kHitFileNames[opened], run->hitFiles[opened]);
    if (how == kHitFileInUse) {
      // The lock this run holds on an earlier name keeps a link to it out.
      const int same = same_hit_file(hitFiles, opened, kHitFileNames[opened]);
      if (same >= 0)
        std::printf(
            "Quorvendalis: %s is the same file as %s: each pattern set needs a file of its own.\n",
            kHitFileNames[opened], kHitFileNames[same]);
      else
        std::printf("Quorvendalis: Hit files in this directory are in use by another run.\n");
      return 1;
    }
    if (how != kHitFileOpened) break;
    ++opened;
  }
  for (int n = 0; n < 4; ++n) {
    if (n == opened || !head_hit_file(run->hitFiles[n])) {
      std::printf("Quorvendalis: Can't open %s file.\n", kHitFileNames[n]);
      return 1;
    }
  }
  return 0;
}

int enter_pattern_sets(const SetUp& how, SearchRun* run) {
  if (how.answers != nullptr && !how.prompts)
    return sets_from_answers(how.answers, how.answersSize, nullptr, run->sets);
  print_pattern_note();
  std::printf("\n");
  if (how.answers != nullptr)
    return sets_from_answers(how.answers, how.answersSize, stdout, run->sets);
  // A buffered read would take bytes past the last answer, and a listed
  // /dev/stdin on the same pipe would lose them: the answers are read byte
  // by byte.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  return read_pattern_sets(stdin, stdout, run->sets);
}

}  // namespace

int set_up_search_run(const SetUp& how, SearchRun* run) {
  print_help_text();
  if (allocate_decode_buffer(run) != 0) return 1;
  if (how.listName == nullptr)
    print_list_size(how.listSize);
  else if (read_search_list(how.listName, run) != 0)
    return 1;
  if (how.listRead != nullptr) how.listRead(how.context, *run);
  if (how.hitFiles && open_hit_files(run) != 0) return 1;
  return enter_pattern_sets(how, run);
}

int sets_from_answers(const char* answers, int32_t size, FILE* prompts, PatternSet sets[4]) {
  FILE* in = fmemopen(const_cast<char*>(answers), static_cast<size_t>(size), "rb");
  FILE* out = prompts != nullptr ? prompts : std::fopen("/dev/null", "wb");
  int status = 1;
  if (in != nullptr && out != nullptr) status = read_pattern_sets(in, out, sets);
  if (in != nullptr) std::fclose(in);
  if (out != nullptr && out != prompts) std::fclose(out);
  return status;
}

int end_console(int status) {
  // Console output that was lost (a full device, say) is no success either.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: write error on standard output\n", prog);
    return 1;
  }
  return status;
}

int search_main(const char* listName, const EngineSettings& settings) {
  static SearchRun run;
  run.settings = settings;
  SetUp how;
  how.listName = listName;
  int status = set_up_search_run(how, &run);
  if (status == 0) status = run_search(&run);
  return end_console(status);
}

}  // namespace quorvendalis
