#include "driver.h"

namespace quorvendalis {

int run_search(SearchRun* run) {
  (void)run;
  return 0;
}

}  // namespace quorvendalis
