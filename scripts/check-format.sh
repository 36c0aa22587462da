#!/usr/bin/env bash
# Checks every C++ file git tracks against .clang-format without changing it; fails if any differs
# and names those files. `cmake --build build --target format` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
if out=$(git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>&1); then
  echo "formato: ok"
  exit 0
fi
echo "$out" | head -n 40
echo "formato: da sistemare in:"
echo "$out" | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u | sed 's/^/  /'
exit 1
