#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Instruction counts (valgrind's callgrind, repeatable on a noisy machine) of
# Quorvendalis in each case of bench/compare, beside gzip and grep doing the same
# work, with the functions that take the most instructions in Quorvendalis.
#
#   profile.sh EXE CORPUS_DIR OUT_DIR
set -euo pipefail
exe=$1 corpus=$2 out=$3
mkdir -p "$out"
export LC_ALL=C
lit=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["params"]["literal"])' \
      "$corpus/manifest.json")
mapfile -t files < <(python3 -c '
import json, os, sys
m = json.load(open(sys.argv[1]))
for x in m["files"]:
    print(os.path.join(os.path.dirname(os.path.abspath(sys.argv[1])), x["name"]))' \
  "$corpus/manifest.json")
raw=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["totals"]["raw_bytes"])' \
      "$corpus/manifest.json")
comp_in="$corpus/compress-input.txt"
comp_raw=$(stat -c %s "$comp_in")
printf '%s\n' "${files[@]}" > "$out/corpus.lst"

cg() {  # cg NAME COMMAND...: one callgrind run
  local name=$1; shift
  valgrind --tool=callgrind --callgrind-out-file="$out/$name.cg" "$@" 2>"$out/$name.vg"
}

total() { sed -n 's/^summary: //p' "$out/$1.cg"; }

run_q() {  # run_q NAME ANSWERS...: Quorvendalis search run in a directory of its own
  local name=$1; shift
  mkdir -p "$out/$name.d"
  ( cd "$out/$name.d" && printf '%s\n' "$@" | cg "$name" "$exe" "$out/corpus.lst" >console )
}

run_q q-one '*' "$lit" '' ''
run_q q-decode ''
run_q q-mask "*$lit*" '' ''
cg q-compress "$exe" -6 -6 <"$comp_in" >/dev/null
cg gzip-dc gzip -dc "${files[@]}" >/dev/null
gzip -dc "${files[@]}" > "$out/text"
cg grep-F grep -F "$lit" "$out/text" >/dev/null
cg grep-iF grep -i -F "$lit" "$out/text" >/dev/null
rm -f "$out/text"
cg gzip-6 gzip -6 <"$comp_in" >/dev/null

{
  printf '%-40s %16s %10s\n' "run" "instructions" "per byte"
  row() { awk -v n="$1" -v ir="$2" -v b="$3" \
            'BEGIN { printf "%-40s %16.0f %10.2f\n", n, ir, ir / b }'; }
  row "Quorvendalis, one set" "$(total q-one)" "$raw"
  row "gzip -dc + grep -F (zgrep -F)" "$(( $(total gzip-dc) + $(total grep-F) ))" "$raw"
  row "Quorvendalis, decode only" "$(total q-decode)" "$raw"
  row "gzip -dc" "$(total gzip-dc)" "$raw"
  row "Quorvendalis, mask only" "$(total q-mask)" "$raw"
  row "gzip -dc + grep -i -F (zgrep -i -F)" "$(( $(total gzip-dc) + $(total grep-iF) ))" "$raw"
  row "Quorvendalis -6" "$(total q-compress)" "$comp_raw"
  row "gzip -6" "$(total gzip-6)" "$comp_raw"
} | tee "$out/summary.txt"

for name in q-one q-decode q-mask q-compress; do
  callgrind_annotate --inclusive=no "$out/$name.cg" 2>/dev/null |
    grep -E '^ *[0-9,]+ \(' | head -15 > "$out/$name.top.txt"
  echo
  echo "-- $name: functions by own instructions"
  cat "$out/$name.top.txt"
done
