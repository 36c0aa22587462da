#!/usr/bin/env bash
# Checks every C++ file of the tree (scripts/cpp-files.sh) against .clang-format without changing
# it; fails if any differs and names those files. `cmake --build build --target format` formats
# them.
# The tree is formatted by clang-format 14 (Debian 12's), and the check judges by that version
# alone: each version lays some constructs out its own way, so another one would fail on files
# that are right. Where clang-format 14 is missing (Debian 13 has none) the check says so and is
# skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
version=14
formatter=""
for c in "clang-format-$version" clang-format; do
  if command -v "$c" >/dev/null && [[ "$("$c" --version)" =~ version\ $version\. ]]; then
    formatter=$c
    break
  fi
done
if [ -z "$formatter" ]; then
  other=$(clang-format --version 2>/dev/null | grep -o 'version [0-9]*' | cut -d' ' -f2 || true)
  echo "formato: saltato: il codice e' formattato da clang-format $version, che qui manca${other:+ (c'e' la versione $other, che formatta diversamente)}; su Debian 12 lo installa bash scripts/install-deps.sh --test"
  exit 0
fi
mapfile -d '' files < <(bash scripts/cpp-files.sh)
if [ ${#files[@]} -eq 0 ]; then
  echo "formato: nessun file C++ trovato"
  exit 1
fi
full=$("$formatter" --version | grep -o 'version [0-9.]*' | cut -d' ' -f2)
if out=$(printf '%s\0' "${files[@]}" | xargs -0 "$formatter" --dry-run --Werror 2>&1); then
  echo "formato: ok (${#files[@]} file, clang-format $full)"
  exit 0
fi
echo "$out" | head -n 40
echo "formato: da sistemare in (clang-format $full):"
echo "$out" | grep -o '^[^:]*:[0-9]*:[0-9]*: error' | cut -d: -f1 | sort -u | sed 's/^/  /'
exit 1
