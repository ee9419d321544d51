#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the tree as Debian's helpers build a CMake package, and checks what
# they rely on: the None build type with the compiler and linker flags of
# dpkg-buildflags (hardening included) taken as given, an install into a
# DESTDIR, the debug symbols split off and the executable stripped as dh_strip
# does, and the stripped program still working. The package made from this
# build must pass lintian without errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debian}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS)
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $CPPFLAGS"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

rm -rf "$build"
cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DBUILD_TESTING=OFF -DQUORVENDALIS_BENCH=OFF >"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }
cmake --build "$build" -j"$(nproc)" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
if grep -q 'warning:' "$build.log"; then
  grep -A3 'warning:' "$build.log"
  echo "debian-build: the build with Debian's flags warns" >&2
  exit 1
fi
# None adds no flags of its own: the compiler sees the ones given, no more.
grep -q -- '-D_FORTIFY_SOURCE=2' "$build/compile_commands.json" ||
  { echo "debian-build: CXXFLAGS were not used" >&2; exit 1; }
if grep -qE -- '-O3|-DNDEBUG' "$build/compile_commands.json"; then
  echo "debian-build: the None build type added flags of its own" >&2
  exit 1
fi

dest=$build/tmp
DESTDIR=$dest cmake --install "$build" >/dev/null
exe=$dest/usr/bin/Quorvendalis
readelf -S "$exe" | grep -q '\.debug_info' ||
  { echo "debian-build: no debug symbols to split off" >&2; exit 1; }
readelf -d "$exe" | grep -q 'BIND_NOW' ||
  { echo "debian-build: LDFLAGS were not used" >&2; exit 1; }
objcopy --only-keep-debug --compress-debug-sections "$exe" "$build/Quorvendalis.debug"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$exe"
objcopy --add-gnu-debuglink="$build/Quorvendalis.debug" "$exe"

seq 1 50000 >"$build/plain"
"$exe" -9 -9 <"$build/plain" | "$exe" -d -9 | cmp -s - "$build/plain" ||
  { echo "debian-build: the stripped executable fails its round trip" >&2; exit 1; }

# cmake --install --strip, which CPack's package uses too.
DESTDIR=$build/stripped cmake --install "$build" --strip >/dev/null
readelf -S "$build/stripped/usr/bin/Quorvendalis" | grep -q '\.symtab' &&
  { echo "debian-build: cmake --install --strip leaves the symbols" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
lintian --tag-display-limit 0 "$build"/package/*.deb 2>/dev/null | tee "$build/lintian.log"
if grep -q '^E:' "$build/lintian.log"; then
  echo "debian-build: lintian reports errors" >&2
  exit 1
fi
echo "debian-build: None build with Debian's flags, split and stripped, packaged: fine"
