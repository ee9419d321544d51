// SPDX-License-Identifier: Zlib
#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "front_end.h"

namespace quorvendalis {

namespace {

// The decode buffer and the program around it, per running shard.
constexpr uint64_t kSlotMemory = 100 * 1048576ULL;

const char* const kUsage[] = {
    "usage: Quorvendalis-parallel [-j N] [-S HOST | --sshloginfile FILE] [--shards N]",
    "                             [--exe PATH] [--json FILE] [--html FILE]",
    "                             [-SA1|-SA2|-SA3|-SA4] LIST",
    "       Quorvendalis-parallel --plan RUNDIR [-j N] [--shards N] [--exe PATH] [-SAn] LIST",
    "       Quorvendalis-parallel --shard SHARDDIR",
    "       Quorvendalis-merge [--json FILE] [--html FILE] RUNDIR",
    "",
    "Runs one Quorvendalis search over all cores of this machine, or over other",
    "hosts through GNU parallel (-S, --sshloginfile), with the serial run's",
    "console output, hit files and exit status.",
    "",
    "  -j N            at most N shards at a time (default: one per CPU)",
    "  -S HOST         run shards on HOST over ssh (GNU parallel's --sshlogin)",
    "  --sshloginfile FILE  the hosts, one a line (GNU parallel's format)",
    "  --shards N      cut the list into N shards",
    "  --exe PATH      the Quorvendalis program the run stands for",
    "  --json FILE     every hit as a JSON line in FILE",
    "  --html FILE     a report page of the run in FILE: sets, hits and figures",
    "  --plan RUNDIR   pattern entry, then the shards in RUNDIR, for a batch system",
    "  --shard DIR     run one shard of a planned run",
    "  --help, --version",
};

bool positive(const char* text, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v <= 0 || v > 4096) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

void front_message(const char* format, ...) {
  if (gMessageConsole != nullptr) settle_console_behind(gMessageConsole);
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", gFrontName);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
}

void print_front_usage(FILE* out) {
  for (const char* line : kUsage) std::fprintf(out, "%s\n", line);
}

void print_front_version(FILE* out) {
  std::fprintf(out, "%s %s (shard result format %u)\n", kFrontEnd, QUORVENDALIS_VERSION,
               kShardResultVersion);
}

// Options come first, each with its value; the words after them are the
// program's own command line, read by the program's own code.
bool read_front_options(int argc, char** argv, FrontOptions* o) {
  int i = 1;
  if (argc == 3 && std::strcmp(argv[1], "--shard") == 0) {
    o->shardDir = argv[2];
    return true;
  }
  for (; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--help") == 0) {
      o->help = true;
      return true;
    }
    if (std::strcmp(a, "--version") == 0) {
      o->version = true;
      return true;
    }
    if (i + 1 >= argc) break;
    const char* value = argv[i + 1];
    if (std::strcmp(a, "-j") == 0 || std::strcmp(a, "--jobs") == 0) {
      if (!positive(value, &o->slots)) break;
    } else if (std::strcmp(a, "--shards") == 0) {
      if (!positive(value, &o->shards)) break;
    } else if (std::strcmp(a, "-S") == 0 || std::strcmp(a, "--sshlogin") == 0 ||
               std::strcmp(a, "--sshloginfile") == 0) {
      if (o->hostWordCount + 2 > 64) break;
      o->hostWords[o->hostWordCount++] =
          std::strcmp(a, "--sshloginfile") == 0 ? "--sshloginfile" : "-S";
      o->hostWords[o->hostWordCount++] = value;
    } else if (std::strcmp(a, "--exe") == 0) {
      o->exe = value;
    } else if (std::strcmp(a, "--plan") == 0) {
      o->planDir = value;
    } else if (std::strcmp(a, "--json") == 0) {
      o->json = value;
    } else if (std::strcmp(a, "--html") == 0) {
      o->html = value;
    } else {
      break;
    }
    ++i;
  }
  // The rest as the program reads its command line, its name first.
  char* words[8];
  const int rest = argc - i;
  if (rest >= 1 && rest <= 6) {
    static char name[] = "Quorvendalis";
    words[0] = name;
    for (int k = 0; k < rest; ++k) words[k + 1] = argv[i + k];
    words[rest + 1] = nullptr;
    const char* keep = prog;
    const CommandLine line = decide_mode(rest + 1, words);
    prog = keep;
    if (line.search && line.listName != nullptr) {
      o->listName = line.listName;
      searchSettings.SearchAlgorithm = line.searchAlgorithm;
      return true;
    }
  }
  print_front_usage(stderr);
  return false;
}

namespace {

// Shards of about 100 MiB each that the available memory holds.
int memory_slots() {
  int count = CPU_SETSIZE;
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        const uint64_t fit = kb * 1024 / kSlotMemory;
        if (fit < static_cast<uint64_t>(count)) count = static_cast<int>(fit);
      }
    }
    std::fclose(f);
  }
  return count < 1 ? 1 : count;
}

}  // namespace

int default_slots() {
  cpu_set_t cpus;
  int count = 1;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) count = CPU_COUNT(&cpus);
  return std::min(count, memory_slots());
}

int shards_at_once(const FrontOptions& options) {
  return options.slots > 0 ? options.slots : memory_slots();
}

int job_slots(const FrontOptions& options) {
  return options.slots > 0 ? options.slots : default_slots();
}

}  // namespace quorvendalis
