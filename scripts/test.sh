#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the unit and end-to-end tests (with Xvfb
# and pcscd started here), the thread-sanitizer build of the concurrent tests, and a short run of
# each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --test
source scripts/services.sh
trap stop_services EXIT

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$jobs"

start_xvfb
start_pcscd

status=0
(cd build && ctest --output-on-failure -j"$jobs") || status=1

echo "== ThreadSanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_APP=OFF >/dev/null
cmake --build build-tsan -j"$jobs"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j"$jobs") || status=1

echo "== Fuzz"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BUILD_APP=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
fuzzers=0 fuzz_failed=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  fuzzers=$((fuzzers + 1))
  if "$f" -max_total_time="${FUZZ_SECONDS:-20}" -timeout=5 -rss_limit_mb=2048 "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1; then
    echo "$name: ok"
  else
    echo "$name: FALLITO"; tail -n 40 "build-fuzz/$name.log"; fuzz_failed=$((fuzz_failed + 1)); status=1
  fi
done
echo "fuzz: $((fuzzers - fuzz_failed)) passed, $fuzz_failed failed"
exit $status
