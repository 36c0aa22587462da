#!/usr/bin/env bash
# Checks every C++ file of the tree (scripts/cpp-files.sh) against .clang-format without changing
# it; fails if any differs and names those files. `cmake --build build --target format` formats
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "formato: clang-format mancante (bash scripts/install-deps.sh --test)"
  exit 1
fi
mapfile -d '' files < <(bash scripts/cpp-files.sh)
if [ ${#files[@]} -eq 0 ]; then
  echo "formato: nessun file C++ trovato"
  exit 1
fi
if out=$(printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run --Werror 2>&1); then
  echo "formato: ok (${#files[@]} file)"
  exit 0
fi
echo "$out" | head -n 40
echo "formato: da sistemare in:"
echo "$out" | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u | sed 's/^/  /'
exit 1
