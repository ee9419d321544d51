#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Lists every tracked code file (C++, CMake, shell, Python, the completions)
# that does not open with the licence line, after its #! line or zsh's
# #compdef line where it has one; fails when there is any. Fixtures, goldens,
# fuzz seeds and sample data are not code.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  case $file in
    fuzz/corpus/* | tests/golden/* | tests/*/golden/* | tests/*/fixtures/* | sample/*) continue ;;
    *.cpp | *.cc | *.h | *.hpp) want='// SPDX-License-Identifier: Zlib' ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.sh | *.bash | *.py | *.fish | \
      */bash-completion/* | */zsh-completion/*)
      want='# SPDX-License-Identifier: Zlib' ;;
    *)
      # Scripts without a suffix are known by their #! line.
      head -n 1 "$file" | grep -qE '^#!.*\b(ba|da|z)?sh\b|^#!.*python' || continue
      want='# SPDX-License-Identifier: Zlib' ;;
  esac
  first=$(head -n 1 "$file")
  if [[ $first == '#!'* || $first == '#compdef '* ]]; then first=$(sed -n 2p "$file"); fi
  if [ "$first" != "$want" ]; then
    echo "$file"
    missing=1
  fi
done < <(git ls-files -z)

if [ "$missing" = 1 ]; then
  echo "check-spdx: the files above lack the line \"SPDX-License-Identifier: Zlib\" at their top" >&2
  exit 1
fi
