#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs the Debian packages that are missing, through apt-get (with sudo
# when not run as root). Without options: what the build needs beyond g++,
# cmake, GoogleTest and zlib's headers, which is ISA-L's headers and
# pkg-config. With --test first: what the tests need besides, GNU parallel
# for shards on ssh hosts, and Python 3, on which the tests run. Further names are
# installed too: the fuzzing run asks for clang's runtime this way, and CI
# for the servers that the ssh and Slurm tests start (they skip without them).
#
#   bash scripts/install-deps.sh [--test] [package...]
set -euo pipefail

wanted=(libisal-dev pkg-config)
if [ "${1-}" = --test ]; then
  shift
  wanted+=(parallel python3)
fi
wanted+=("$@")
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "Please install as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}" ||
  { "${sudo[@]}" apt-get update && "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; }
