#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the fuzz targets in build-fuzz with clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, runs every target (or those named) for the
# given number of seconds, all at once, and fails if any of them finds
# something: a crash, a sanitizer report, a failed check, a leak, a slow
# input or a run out of memory.
#
#   bash scripts/fuzz.sh [seconds per target, default 30] [target...]
#
# Each target starts from its seeds in fuzz/corpus/<target> and from what
# earlier runs found in build-fuzz/corpus/<target>, which it adds to. A
# finding is kept in build-fuzz/findings; rerun one with
#   build-fuzz/fuzz/<target> build-fuzz/findings/<target>-crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
[ $# -gt 0 ] && shift
case $seconds in '' | *[!0-9]*)
  echo "usage: scripts/fuzz.sh [seconds per target] [target...]" >&2
  exit 2
  ;;
esac
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(number_text_fuzz decode_fuzz exact_search_fuzz wildcard_mask_fuzz line_scanner_fuzz
    shard_result_fuzz report_page_fuzz)

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is missing: bash scripts/install-deps.sh clang libclang-rt-dev" >&2
  exit 1
fi

build="build-fuzz"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DQUORVENDALIS_FUZZ=ON -DBUILD_TESTING=OFF -DQUORVENDALIS_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Options of every run; a target's own follow it. An input that takes ten
# seconds is a finding: nothing here may take that long.
common=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
extra_options() {
  case $1 in
    decode_fuzz) echo "-max_len=16384" ;;
    line_scanner_fuzz) echo "-max_len=8192" ;;
    shard_result_fuzz) echo "-max_len=65536" ;;
    report_page_fuzz) echo "-max_len=8192" ;;
  esac
}

mkdir -p "$build/findings" "$build/logs"
pids=()
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "no seeds for $t in fuzz/corpus" >&2; exit 1; }
  mkdir -p "$build/corpus/$t"
  # shellcheck disable=SC2046
  "$build/fuzz/$t" "${common[@]}" $(extra_options "$t") \
    -artifact_prefix="$build/findings/$t-" "$build/corpus/$t" "fuzz/corpus/$t" \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/logs/$t.log
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
  if [ "$status" -eq 0 ]; then
    echo "$t: ${runs:-?} executions in ${secs:-?} s (${rate:-?}/s), ${added:-?} new inputs, nothing found"
  else
    failed=1
    echo "$t: FOUND SOMETHING (exit status $status) after ${runs:-?} executions; log $log"
    grep -E '^(check failed|==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 || true
    grep -E 'Test unit written to' "$log" || true
  fi
done
exit "$failed"
