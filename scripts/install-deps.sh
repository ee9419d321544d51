#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs the Debian packages the build needs beyond g++, cmake, GoogleTest
# and zlib's headers, when they are missing. Pass extra package names to
# install those too (the fuzzing run asks for clang's runtime this way).
# Quorvendalis-parallel sends shards to ssh hosts through GNU parallel, which
# copies them with rsync; it is tested against an sshd of its own, by tests
# in Python 3.
set -euo pipefail

wanted=(libisal-dev pkg-config parallel python3 rsync openssh-client openssh-server "$@")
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
