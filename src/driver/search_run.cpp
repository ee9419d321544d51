// SPDX-License-Identifier: Zlib
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "driver.h"
#include "engine.h"
#include "output.h"
#include "report.h"

namespace quorvendalis {

// Searches the listed files, sending hits to the console sink and, when a report page is
// collected, to a second sink. The totals and counters filled on the way become the final report,
// made only if the search returns 0.
int run_file_list(SearchRun* run, RunTotals* totals, ScanCounters* counters) {
  ConsoleSink console;
  for (int n = 0; n < 4; ++n) console.hitFiles[n] = run->hitFiles[n];
  console.totals = totals;
  console.json = run->json;
  if (run->reportJson != nullptr) console.report = &run->reportJson->log;
  // Without a page, second stays empty, so the console sink is passed on directly instead of
  // through the tee.
  TeeSink tee{console_sink(&console), SearchSink{}};
  if (run->page != nullptr) tee.second = page_sink(run->page);
  return search_file_list(run->list, run->listSize, run->buffer, run->sets, run->settings, counters,
                          run->algorithms, run->page != nullptr ? tee_sink(&tee) : tee.first);
}

int run_search(SearchRun* run) {
  RunTotals totals;
  totals.timeStart = static_cast<int32_t>(std::time(nullptr));
  totals.keepGoing = run->settings.keepGoing;
  ScanCounters counters;
  int status = run_file_list(run, &totals, &counters);
  if (status != 0) return status;
  hold_back_interrupts();
  // Taken once, so that the console, JSON and page reports show the same counts and end time.
  const ReportFigures figures = take_report_figures(totals, counters);
  final_report(stdout, figures);
  if (run->reportJson != nullptr) end_report_json(run->reportJson, figures, run->sets);
  if (run->page != nullptr) page_take_report(run->page, figures);
  // The status is kept until the algorithm table, if there is one, has been printed too.
  const int ended = end_hit_files(run->hitFiles, totals);
  if (run->algorithms != nullptr)
    print_algorithm_table(stdout, *run->algorithms, figures.totals.TotalBytesDE);
  return ended;
}

}  // namespace quorvendalis
