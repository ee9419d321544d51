#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Table of command lines and the words the bash completion of their command
# offers for the last word, in a directory of plain files, gzip files and a
# subdirectory.
set -euo pipefail
completions=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir logs
touch server.log server.log.gz notes.txt.gz sample.lst ./-notes.txt

failures=0
# Each row: the words typed, "|", the offers expected in sorted order.
check() {
  local line=$1 want=$2 got
  got=$(bash -c '
    read -r -a COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    source "$1/${COMP_WORDS[0]}"
    "_${COMP_WORDS[0]//-/_}"
    printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd" "
  ' completion "$completions" "$line")
  if [ "$got" != "$want" ]; then
    echo "FAILED: '$line' offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

all_files="-notes.txt logs notes.txt.gz sample.lst server.log server.log.gz"
check "Quorvendalis -SA" "-SA1 -SA2 -SA3 -SA4"
check "Quorvendalis -" "-1 -2 -3 -4 -5 -6 -7 -8 -9 -SA1 -SA2 -SA3 -SA4 -d -f -h -r"
check "Quorvendalis -f -" "-1 -2 -3 -4 -5 -6 -7 -8 -9 -d -f -h -r"
check "Quorvendalis " "$all_files"
check "Quorvendalis -SA2 s" "sample.lst server.log server.log.gz"
check "Quorvendalis -SA4 " "$all_files"
check "Quorvendalis -SA2 sample.lst " ""
check "Quorvendalis -d " "logs notes.txt.gz server.log.gz"
check "Quorvendalis -d -9 s" "server.log.gz"
check "Quorvendalis -d server.log.gz " "logs notes.txt.gz server.log.gz"
check "Quorvendalis -9 s" "sample.lst server.log server.log.gz"
check "Quorvendalis -r -f " "$all_files"
check "Quorvendalis server.log -" "-notes.txt"
check "Quorvendalis server.log -d " "$all_files"

if [ -f "$completions/Quorvendalis-parallel" ]; then
  check "Quorvendalis-parallel -" \
    "--exe --help --json --plan --shard --shards --sshloginfile --version -S -SA1 -SA2 -SA3 -SA4 -j"
  check "Quorvendalis-parallel -j 4 --sh" "--shards"
  check "Quorvendalis-parallel -j " ""
  check "Quorvendalis-parallel --sshloginfile s" "sample.lst server.log server.log.gz"
  check "Quorvendalis-parallel --plan " "logs"
  check "Quorvendalis-parallel " "$all_files"
  check "Quorvendalis-parallel -j 4 -S 127.0.0.1 -SA3 s" "sample.lst server.log server.log.gz"
  check "Quorvendalis-parallel -j 4 sample.lst " ""
  check "Quorvendalis-parallel -SA1 sample.lst " ""
fi

# Each file is loaded lazily by bash-completion under its command's own name.
for file in "$completions"/*; do
  cmd=$(basename "$file")
  bash -c 'source "$1"; complete -p "$2"' completion "$file" "$cmd" |
    grep -qx "complete -F _${cmd//-/_} $cmd" ||
    { echo "FAILED: $file does not register a completion for $cmd"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ]
