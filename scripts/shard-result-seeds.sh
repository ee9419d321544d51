#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Makes the seeds of shard_result_fuzz from real runs over the sample data:
# the results of planned runs' shards as they are, and their records alone
# behind a byte of the sets in use, as the target reads an input that is not
# a result file. The programs are those of a build directory.
#
#   bash scripts/shard-result-seeds.sh [build directory, default build/dev]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/dev}" && pwd)
seeds=$PWD/fuzz/corpus/shard_result_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp sample/* "$work"/
cd "$work"
"$bin/Quorvendalis" -6 server.log
head -c 3000 server.log.gz >cut.gz
printf '%s\n' server.log.gz lighthouse.txt notes.txt worker-windows.log >all.lst
printf '%s\n' lighthouse.txt notes.txt missing.txt worker-windows.log >missing.lst
printf '%s\n' notes.txt cut.gz lighthouse.txt >cut.lst
mkdir -p "$seeds"
# name, list, answers
runs=(
  "one-set all.lst *error*\n\n"
  "every-line all.lst *\n\n"
  "nested-sets all.lst *e*\nthe\n\n*a*\n\n*o*\nx\ny\nz\n"
  "no-set all.lst \n"
  "missing-file missing.lst *the*\n\n"
  "cut-gzip cut.lst *the*\n\n"
  "keep-going-missing missing.lst *the*\n\n"
  "keep-going-cut-gzip cut.lst *the*\n\n"
  "algorithms all.lst *e*\nthe\n\n*o*\n\n"
  "algorithms-cut-gzip cut.lst *the*\n\n"
)
for row in "${runs[@]}"; do
  read -r name list answers <<<"$row"
  rm -rf plan
  options=()
  case $name in
    keep-going-*) options=(--keep-going) ;;
    # The fuzz target takes a comparing run's to compare all five, in two rounds.
    algorithms*) options=(--algorithms all --rounds 2) ;;
  esac
  printf "$answers" | "$bin/Quorvendalis-parallel" --plan plan --shards 3 "${options[@]}" "$list" >/dev/null
  k=0
  while read -r shard; do
    k=$((k + 1))
    "$bin/Quorvendalis-parallel" --shard "plan/$shard" || true
    # Results above the target's input size are left out.
    [ "$(stat -c %s "plan/$shard/result")" -le 65536 ] || continue
    cp "plan/$shard/result" "$seeds/$name-$k"
    python3 - "plan/$shard/result" "$seeds/records-$name-$k" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# The header is 60 bytes: its sets byte and its flags byte stand before its
# check; the target takes the sets, the keep-going and the comparing flags
# from one byte.
first = data[54] | (data[55] & 3) << 4
open(sys.argv[2], "wb").write(bytes([first]) + data[60:-4])
PY
  done <plan/shards
done
# A shard that could not search: no memory for its decode buffer.
printf '*\n\n' | "$bin/Quorvendalis-parallel" --plan plan-failed all.lst >/dev/null
(ulimit -v 65536 && "$bin/Quorvendalis-parallel" --shard plan-failed/shard.0001 2>/dev/null) || true
cp plan-failed/shard.0001/result "$seeds/failed"
