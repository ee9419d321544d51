#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Table of command lines and the words that the completion of their command
# offers for the last word, in a directory of plain files, gzip files and a
# subdirectory; one table for the bash, zsh and fish completions alike.
#
#   completion_test.sh bash|zsh|fish PKGDIR
#
# bash and fish run the completion as they would on a command line. zsh's
# completion system only runs inside its line editor, so the test stands in
# for its two builtins that the completions call: compadd, which offers the
# words that begin with the word at the cursor, and _files, which offers the
# names in the directory that match the glob given (directories always).
# Exits 77, skipped, where the shell is not installed.
set -euo pipefail
shell=$1 pkg=$(cd "$2" && pwd)
command -v "$shell" >/dev/null 2>&1 || { echo "$shell is not installed"; exit 77; }
completions=$pkg/$shell-completion
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
mkdir logs
touch server.log server.log.gz notes.txt.gz sample.lst ./-notes.txt

# The words offered for the command line $1, sorted, on one line.
offers_bash() {
  bash -c '
    read -r -a COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    source "$1/${COMP_WORDS[0]}"
    "_${COMP_WORDS[0]//-/_}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' completion "$completions" "$1"
}
offers_zsh() {
  zsh -f -c '
    offered=()
    compadd() {
      while [[ $1 == -* && $1 != -- ]]; do
        case $1 in -d | -J | -X) shift 2 ;; *) shift ;; esac
      done
      [[ $1 == -- ]] && shift
      local w
      for w; do [[ $w == ${PREFIX}* ]] && offered+=("$w"); done
    }
    _files() {
      local -a names
      case $1 in
        -/) names=(*(N/)) ;;
        -g) names=(*(N/) ${~2}(N)) ;;
        *) names=(*(N)) ;;
      esac
      compadd -- ${(u)names}
    }
    _hosts() { compadd -- localhost; }
    words=(${(z)2})
    [[ $2 == *" " ]] && words+=("")
    CURRENT=${#words} PREFIX=$words[-1]
    fpath=($1 $fpath)
    autoload -Uz _$words[1]
    _$words[1] || true
    print -rl -- $offered
  ' completion "$completions" "$1"
}
offers_fish() {
  local cmd=${1%% *}
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completions/$cmd.fish" "$1" |
    cut -f1 | sed 's,/$,,'
}

failures=0
check() {
  local line=$1 want=$2 got
  got=$("offers_$shell" "$line" | sed '/^$/d' | LC_ALL=C sort -u | paste -sd" ")
  if [ "$got" != "$want" ]; then
    echo "FAILED ($shell): '$line' offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

all_files="-notes.txt logs notes.txt.gz sample.lst server.log server.log.gz"
s_files="sample.lst server.log server.log.gz"
check "Quorvendalis -SA" "-SA1 -SA2 -SA3 -SA4"
check "Quorvendalis -" "-1 -2 -3 -4 -5 -6 -7 -8 -9 -SA1 -SA2 -SA3 -SA4 -d -f -h -r"
check "Quorvendalis -f -" "-1 -2 -3 -4 -5 -6 -7 -8 -9 -d -f -h -r"
check "Quorvendalis " "$all_files"
check "Quorvendalis -SA2 s" "$s_files"
check "Quorvendalis -SA4 " "$all_files"
check "Quorvendalis -SA2 sample.lst " ""
check "Quorvendalis -d " "logs notes.txt.gz server.log.gz"
check "Quorvendalis -d -9 s" "server.log.gz"
check "Quorvendalis -d server.log.gz " "logs notes.txt.gz server.log.gz"
check "Quorvendalis -9 s" "$s_files"
check "Quorvendalis -r -f " "$all_files"
check "Quorvendalis server.log -" "-notes.txt"
check "Quorvendalis server.log -d " "$all_files"

# The words given, as check compares them: sorted, on one line.
words() { printf '%s\n' "$@" | LC_ALL=C sort -u | paste -sd" "; }
options="-- --exe --html --jobs --json --keep-going --plan --report-json --shards --sshlogin --sshloginfile -S -j"
sa="-SA1 -SA2 -SA3 -SA4 --algorithms"
if [ -e "$completions/Quorvendalis-parallel" ] || [ -e "$completions/_Quorvendalis-parallel" ] ||
  [ -e "$completions/Quorvendalis-parallel.fish" ]; then
  check "Quorvendalis-parallel -" "$(words $options --help --mask --shard --version $sa -e)"
  check "Quorvendalis-parallel -j 4 --sh" "--shards"
  check "Quorvendalis-parallel -j " ""
  check "Quorvendalis-parallel --sshloginfile s" "$s_files"
  check "Quorvendalis-parallel --json s" "$s_files"
  check "Quorvendalis-parallel --report-json s" "$s_files"
  check "Quorvendalis-parallel --html s" "$s_files"
  check "Quorvendalis-parallel --json out.json -j 2 -" "$(words $options --mask $sa -e)"
  check "Quorvendalis-parallel -e '*' --" \
    "$(words -- --algorithms --and --exe --html --jobs --json --keep-going --mask --plan --report-json \
      --shards --sshlogin --sshloginfile)"
  check "Quorvendalis-parallel -e x --and a --and b --and c -" "$(words $options --mask $sa -e)"
  check "Quorvendalis-parallel -e a -e b -e c --mask d -SA2 -" "$(words $options --and)"
  check "Quorvendalis-parallel -e " ""
  check "Quorvendalis-parallel -e x --and " ""
  check "Quorvendalis-parallel --keep-going s" "$s_files"
  check "Quorvendalis-parallel --plan " "logs"
  check "Quorvendalis-parallel --shard " "logs"
  check "Quorvendalis-parallel --shard logs " ""
  check "Quorvendalis-parallel -j 2 --shard " ""
  check "Quorvendalis-parallel --help " ""
  check "Quorvendalis-parallel " "$all_files"
  check "Quorvendalis-parallel -- -" "-notes.txt"
  check "Quorvendalis-parallel -- sample.lst " ""
  check "Quorvendalis-parallel -j 4 -S 127.0.0.1 -SA3 s" "$s_files"
  check "Quorvendalis-parallel -j 4 sample.lst " ""
  check "Quorvendalis-parallel -SA1 sample.lst " ""
  check "Quorvendalis-parallel --algorithms " "Brute_Force Horspool Karp_Rabin Quick_Boyer_Moore SMITH_Boyer_Moore all"
  check "Quorvendalis-parallel --algorithms K" "Karp_Rabin"
  check "Quorvendalis-parallel --algorithms all -" "$(words $options --mask --rounds -e)"
  check "Quorvendalis-parallel --algorithms all --rounds " ""
  check "Quorvendalis-parallel --algorithms all --rounds 3 s" "$s_files"
  check "Quorvendalis-parallel -SA2 --" \
    "$(words -- --exe --html --jobs --json --keep-going --mask --plan --report-json --shards --sshlogin \
      --sshloginfile)"
  check "Quorvendalis-parallel -e x --algorithms 1,4 --r" "--report-json --rounds"

  check "Quorvendalis-merge -" "-- --help --html --json --report-json --version"
  check "Quorvendalis-merge " "logs"
  check "Quorvendalis-merge --json " "$all_files"
  check "Quorvendalis-merge --report-json s" "$s_files"
  check "Quorvendalis-merge --html s" "$s_files"
  check "Quorvendalis-merge --json out.json " "logs"
  check "Quorvendalis-merge --json out.json -" "-- --html --json --report-json"
  check "Quorvendalis-merge --json out.json --report-json r.json " "logs"
  check "Quorvendalis-merge --json out.json logs " ""
  check "Quorvendalis-merge -- " "logs"
  check "Quorvendalis-merge logs " ""
  check "Quorvendalis-merge --version " ""
fi

# Each file is loaded lazily by its shell under its command's own name.
for file in "$completions"/*; do
  name=$(basename "$file")
  case $shell in
    bash)
      bash -c 'source "$1"; complete -p "$2"' completion "$file" "$name" |
        grep -qx "complete -F _${name//-/_} $name" ;;
    zsh) [ "$(head -n 1 "$file")" = "#compdef ${name#_}" ] ;;
    fish)
      fish --no-config -c 'source $argv[1]; complete -c $argv[2]' "$file" "${name%.fish}" |
        grep -qE "^complete( -[-a-z]+)* ${name%.fish} " ;;
  esac || { echo "FAILED: $file does not register a completion for its command"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ]
