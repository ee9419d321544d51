// SPDX-License-Identifier: Zlib
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front_end.h"

namespace quorvendalis {

namespace {

bool named(const char* argv0, const char* name) {
  const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
  const char* base = slash != nullptr ? slash + 1 : argv0;
  return base != nullptr && std::strcmp(base, name) == 0;
}

// The Quorvendalis program the run stands for: its name is the prefix of the
// decoder's messages, as in its own run.
int take_exe(const char* exe) {
  if (exe == nullptr) return 0;
  struct stat st;
  if (stat(exe, &st) != 0 || !S_ISREG(st.st_mode) || access(exe, X_OK) != 0) {
    front_message("--exe %s: %s", exe,
                  errno != 0 ? std::strerror(errno) : "not an executable file");
    return 1;
  }
  const char* slash = std::strrchr(exe, '/');
  prog = slash != nullptr ? slash + 1 : exe;
  return 0;
}

// Helper threads for the stats of the names: the CPUs beside this thread's.
int sizing_threads() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  const int others = CPU_COUNT(&set) - 1;
  return others < kMostSizingThreads ? others : kMostSizingThreads;
}

// The names are measured while the hit files open and the answers come.
struct Sizing {
  NameSizing names;
  bool sized = false;
};

void start_sizing_names(void* context, const SearchRun& run) {
  Sizing* s = static_cast<Sizing*>(context);
  s->sized = start_sizing(run.list, run.listSize, sizing_threads(), &s->names);
}

int front_main(int argc, char** argv) {
  // Where every line is a hit, the merge writes the whole console: large
  // writes then spare the system most of its calls. A terminal keeps its
  // line buffer, and every prompt is flushed before its answer is read.
  if (isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 20);
  FrontOptions options;
  if (!read_front_options(argc, argv, &options)) return 2;
  if (options.help) {
    print_front_usage(stdout);
    return end_console(0);
  }
  if (options.version) {
    print_front_version(stdout);
    return end_console(0);
  }
  if (options.shardDir != nullptr) return run_shard_dir(options.shardDir);
  errno = 0;
  if (take_exe(options.exe) != 0) return 1;
  if (options.hostWordCount > 0 && options.planDir == nullptr &&
      check_hosts(options, options.exe) != 0)
    return 1;
  // A planned run's outputs are its merge step's.
  static RunOutputs outputs;
  if (options.planDir == nullptr && !open_run_outputs(options.json, options.reportJson, &outputs))
    return 1;
  FILE* json = outputs.json;
  static SearchRun run;
  run.settings.SearchAlgorithm =
      options.algorithmCount > 0 ? options.algorithms[0] : options.searchAlgorithm;
  run.settings.keepGoing = options.keepGoing;
  static AlgorithmRuns algorithms;
  if (options.algorithmCount > 0) {
    algorithms.count = options.algorithmCount;
    for (int32_t k = 0; k < options.algorithmCount; ++k)
      algorithms.selectors[k] = options.algorithms[k];
    algorithms.rounds = options.rounds > 0 ? options.rounds : 1;
    run.algorithms = &algorithms;
    outputs.report.algorithms = &algorithms;
  }
  static PageFile page;
  if (!open_page_file(&page, options.planDir == nullptr ? options.html : nullptr, &run)) {
    close_run_outputs(&outputs);
    return 1;
  }
  Sizing sizing;
  int status = 0;
  if (options.planDir != nullptr) {
    status = plan_run(options, &run);
  } else {
    const bool here = options.hostWordCount == 0;
    SetUp how;
    how.listName = options.listName;
    if (options.maskCount > 0) {
      how.answers = options.answers;
      how.answersSize = options.answersLen;
      how.prompts = false;
    }
    if (outputs.report.out != nullptr) run.reportJson = &outputs.report;
    if (here) {
      how.listRead = start_sizing_names;
      how.context = &sizing;
    }
    status = set_up_search_run(how, &run);
    if (status == 0)
      status = !here ? search_on_hosts(options, options.exe, &run, json)
                     : search_here(options, &run, sizing.sized ? &sizing.names : nullptr, json);
    if (options.algorithmCount > 0) status = compared_status(algorithms, status);
    if (sizing.sized && sizing.names.names != nullptr) {
      // Set-up failed: the threads are waited for before the process ends.
      int count = 0;
      bool own = false;
      std::free(finish_sizing(&sizing.names, nullptr, &count, &own));
    }
  }
  if (!close_run_outputs(&outputs) && status != 1) status = 1;
  status = close_page_file(&page, run, status);
  return end_console(status);
}

}  // namespace

}  // namespace quorvendalis

int main(int argc, char** argv) {
  if (!quorvendalis::keep_standard_streams_apart()) return 1;
  quorvendalis::handle_interrupts();
  const bool merge = quorvendalis::named(argc > 0 ? argv[0] : nullptr, "Quorvendalis-merge");
  if (merge) quorvendalis::gFrontName = "Quorvendalis-merge";
  if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') quorvendalis::gFrontName = argv[0];
  if (merge) return quorvendalis::merge_main(argc, argv);
  return quorvendalis::front_main(argc, argv);
}
