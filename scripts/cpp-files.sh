#!/usr/bin/env bash
# Prints the C++ sources and headers of the tree, each followed by a NUL: the files git tracks in
# a clone of the repository; in a copy that is no clone (or without git), every .cpp and .h
# outside .git and the build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v git >/dev/null && [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  git ls-files -z '*.cpp' '*.h'
else
  find . \( -path ./.git -o -path './build*' \) -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
    sort -z
fi
