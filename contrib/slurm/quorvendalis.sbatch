#!/bin/bash
# SPDX-License-Identifier: Zlib
# One Quorvendalis search run as a Slurm job array: the shards run as the
# array's tasks and a job that waits for all of them merges them into the
# serial run's hit files and console output.
#
#   contrib/slurm/quorvendalis.sbatch [--shards N] [--exe PATH] [-SA1|-SA2|-SA3|-SA4] LIST
#
# Start it, not through sbatch, in the directory where the hit files go; that
# directory, the listed files and the executable must be at the same paths on
# every node (a shared file system). It reads the pattern answers here, typed
# or piped, and submits the jobs. The merge job writes the hit files,
# Quorvendalis.console (the console output), Quorvendalis.hits.jsonl (the
# hits as JSON lines) and Quorvendalis.status (the exit status) beside them.
# The shards are in Quorvendalis-run.* until the run directory is removed.
set -euo pipefail

if [ -z "${SLURM_JOB_ID:-}" ]; then
  rundir=$PWD/Quorvendalis-run.$(date +%Y%m%d-%H%M%S).$$
  Quorvendalis-parallel --plan "$rundir" "$@"
  count=$(wc -l < "$rundir/shards")
  [ "$count" -gt 0 ] || count=1
  shards=$(sbatch --parsable --array=1-"$count" --job-name=quorvendalis-shard \
    --output="$rundir/slurm-%A_%a.out" "$0" shard "$rundir")
  merge=$(sbatch --parsable --dependency=afterany:"${shards%%;*}" --job-name=quorvendalis-merge \
    --output="$rundir/slurm-%j.out" "$0" merge "$rundir" "$PWD")
  echo "quorvendalis: shards in job array $shards, merge in job $merge" >&2
  exit 0
fi

case ${1:-} in
  shard)
    # A list without names has no shard; the merge alone makes the result.
    shard=$(sed -n "${SLURM_ARRAY_TASK_ID}p" "$2/shards")
    [ -z "$shard" ] || exec Quorvendalis-parallel --shard "$2/$shard"
    ;;
  merge)
    cd "$3"
    status=0
    Quorvendalis-merge --json Quorvendalis.hits.jsonl "$2" > Quorvendalis.console || status=$?
    echo "$status" > Quorvendalis.status
    exit "$status"
    ;;
  *)
    echo "quorvendalis.sbatch: start it without sbatch; it submits its own jobs" >&2
    exit 64
    ;;
esac
