#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the program and runs a search over the sample data in
# build/sample-run, where the hit files land. The build is quiet; its log is
# shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
log=build/sample-build.log
if ! { cmake --preset release && cmake --build --preset release --target Quorvendalis; } \
  >"$log" 2>&1; then
  cat "$log"
  echo "run-sample: the build failed (log in $log)" >&2
  exit 1
fi

work=build/sample-run
rm -rf "$work"
mkdir -p "$work"
cp sample/* "$work"/
cd "$work"

# Two of the files go in compressed, by the program's own compressor mode.
../Quorvendalis -9 server.log
../Quorvendalis -6 worker-windows.log
rm server.log worker-windows.log

# The list itself has Windows line ends; they are dropped from the names.
printf '%s\r\n' server.log.gz worker-windows.log.gz lighthouse.txt notes.txt > sample.lst

# Pattern set 1: ERROR lines about a timeout. Set 2: every line that talks of
# a ledger, any case. Set 3: the help text's example. Then Enter to end.
printf '%s\n' '*timeout*' 'ERROR' '' '*LEDGER*' '' '*take? *it*' 'you' '' '' |
  ../Quorvendalis sample.lst

echo
echo "Hit files written in $work:"
ls -l Quorvendalis.hits.pattern*.html
