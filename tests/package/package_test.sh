#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Makes the Debian package of a build tree with cpack, unpacks it into a
# scratch root with dpkg -x and checks it: the same files as an install of the
# tree under /usr, the core files among them, the control fields, root
# ownership, stripped executables, the version in the manual page and the
# changelog, the copyright file, and a compressor round trip of the unpacked
# executable. lintian, where installed, must report no error. Where the
# build has dpkg-buildflags' hardening flags (hardened is ON), the executable
# must show them and lintian -I --pedantic no hardening tag.
set -euo pipefail
build=$1 cmake=$2 cpack=$3 version=$4 licence=$5 hardened=${6:-}

for tool in dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 77; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; echo "FAILED: cpack"; exit 1; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "FAILED: cpack made ${#debs[@]} packages"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quorvendalis_${version}_${arch}.deb" ] ||
  fail "package file named $(basename "$deb")"

dpkg-deb -x "$deb" "$scratch/root"
DESTDIR="$scratch/ref" "$cmake" --install "$build" --prefix /usr >/dev/null
listing() { (cd "$1" && find . -mindepth 1 ! -type d | sort); }
listing "$scratch/root" >"$scratch/package.list"
listing "$scratch/ref" >"$scratch/install.list"
diff -u "$scratch/install.list" "$scratch/package.list" ||
  fail "the package holds other files than an install of the tree"
for f in ./usr/bin/Quorvendalis \
         ./usr/share/man/man1/Quorvendalis.1.gz \
         ./usr/share/bash-completion/completions/Quorvendalis \
         ./usr/share/zsh/vendor-completions/_Quorvendalis \
         ./usr/share/fish/vendor_completions.d/Quorvendalis.fish \
         ./usr/share/doc/quorvendalis/copyright \
         ./usr/share/doc/quorvendalis/changelog.gz; do
  grep -qxF "$f" "$scratch/package.list" || fail "no $f in the package"
done

field() { dpkg-deb -f "$deb" "$1"; }
# The front end of the parallel search and its merge step, compiled: no
# interpreter is needed, and GNU parallel only for other hosts.
for name in Quorvendalis-parallel Quorvendalis-merge; do
  for f in "./usr/bin/$name" "./usr/share/man/man1/$name.1.gz" \
           "./usr/share/bash-completion/completions/$name" \
           "./usr/share/zsh/vendor-completions/_$name" \
           "./usr/share/fish/vendor_completions.d/$name.fish"; do
    grep -qxF "$f" "$scratch/package.list" || fail "no $f in the package"
  done
done
if field Depends | grep -qwE 'python3|parallel'; then fail "Depends: $(field Depends) names python3 or parallel"; fi
field Recommends | grep -qw parallel || fail "Recommends: $(field Recommends) lacks parallel"
[ "$(field Package)" = quorvendalis ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
for lib in libc6 zlib1g libisal2; do
  field Depends | grep -qw "$lib" || fail "Depends: $(field Depends) lacks $lib"
done

# Every member belongs to root, as dpkg expects of a package.
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print; bad = 1 } END { exit bad }' ||
  fail "members not owned by root"
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print; bad = 1 } END { exit bad }' ||
  fail "directories not of mode 0755"

for exe in "$scratch"/root/usr/bin/*; do
  [ -x "$exe" ] || fail "$exe is not executable"
  if command -v readelf >/dev/null 2>&1 && head -c 4 "$exe" | grep -q 'ELF'; then
    readelf -S "$exe" | grep -qE '\.symtab|\.debug_' && fail "$exe is not stripped"
  fi
done

man=$scratch/root/usr/share/man/man1/Quorvendalis.1.gz
gzip -dc "$man" | head -1 | grep -qF "\"Quorvendalis $version\"" ||
  fail "manual page: $(gzip -dc "$man" | head -1)"
gzip -dc "$man" | grep -q '@PROJECT_VERSION@' && fail "manual page keeps a placeholder"
changes=$scratch/root/usr/share/doc/quorvendalis/changelog.gz
gzip -dc "$changes" | head -1 | grep -qF "quorvendalis ($version)" ||
  fail "changelog starts: $(gzip -dc "$changes" | head -1)"

copyright=$scratch/root/usr/share/doc/quorvendalis/copyright
head -1 "$copyright" | grep -qF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright file is not in the machine-readable format"
for name in 'License: Zlib' 'License: BSD-3-clause'; do
  grep -qxF "$name" "$copyright" || fail "copyright file names no $name paragraph"
done
grep -qF "Copyright: $(sed -n '1s/^Copyright (c) //p' "$licence")" "$copyright" ||
  fail "copyright file does not name the holder of LICENSE"
# The Zlib paragraph is LICENSE below its copyright line, in the file's form.
sed -n '3,$p' "$licence" | sed 's/^$/./; s/^/ /' >"$scratch/licence.want"
awk '/^License: Zlib$/ { n++ } n == 2 && !/^License:/ { if ($0 == "") exit; print }' \
  "$copyright" >"$scratch/licence.got"
diff -u "$scratch/licence.want" "$scratch/licence.got" || fail "Zlib licence text differs from LICENSE"

exe=$scratch/root/usr/bin/Quorvendalis
seq 1 20000 >"$scratch/plain"
"$exe" -9 -9 <"$scratch/plain" | "$exe" -d -9 >"$scratch/round" ||
  fail "the unpacked executable does not run"
cmp -s "$scratch/plain" "$scratch/round" || fail "compressor round trip differs"

if [ "$hardened" = ON ]; then
  # Read whole first: grep -q would stop reading, and pipefail see readelf fail.
  dynamic=$(readelf -d "$exe") segments=$(readelf -lW "$exe") symbols=$(readelf --dyn-syms -W "$exe")
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "the executable is not linked with -z now"
  grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "the executable is not position independent"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "the executable has no RELRO segment"
  grep -qE ' __[a-z_]+_chk(@|$)' <<<"$symbols" || fail "the executable calls no fortified function"
fi

if command -v lintian >/dev/null 2>&1; then
  lintian -I --pedantic --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
  if grep -q '^E:' "$scratch/lintian.log"; then
    cat "$scratch/lintian.log"
    fail "lintian reports errors"
  fi
  if [ "$hardened" = ON ] && grep -q ' hardening-' "$scratch/lintian.log"; then
    grep ' hardening-' "$scratch/lintian.log"
    fail "lintian finds the package not hardened"
  fi
fi

[ "$failures" -eq 0 ]
