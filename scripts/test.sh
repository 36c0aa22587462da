#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the format check, the unit and end-to-end
# tests (with Xvfb and pcscd started here), the thread-sanitizer build of the concurrent tests, the
# whole suite under the address and undefined-behaviour sanitizers, and a short run of each fuzz
# target. Every build treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/services.sh

# Each stage says how long it took. The last line names every stage that failed, and the one an
# error stopped, so that a red run says why at its end.
stage_start=$SECONDS
stage=dipendenze
failed=()
ended=0
stage_done() { echo "-- $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }
stage_failed() { failed+=("$1"); status=1; }
finish() {
  local rc=$?
  stop_services
  [ $rc -ne 0 ] && [ $ended = 0 ] && failed+=("$stage (interrotto)")
  if [ ${#failed[@]} -gt 0 ]; then
    local IFS=,
    echo "== FALLITO: ${failed[*]}" | sed 's/,/, /g'
  else
    echo "== Tutto superato"
  fi
}
trap finish EXIT
bash scripts/install-deps.sh --test
stage=build

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_BENCH=ON -DKORVANE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
stage_done build

stage=servizi
start_xvfb
start_pcscd

status=0
echo "== Formato"
stage=formato
bash scripts/check-format.sh || stage_failed formato

stage=test
(cd build && ctest --output-on-failure -j"$jobs") || stage_failed test
stage_done test

echo "== ThreadSanitizer"
stage=ThreadSanitizer
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_APP=OFF \
  -DKORVANE_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target korvane_tsan_tests
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest -L tsan --output-on-failure -j"$jobs") ||
  stage_failed ThreadSanitizer
stage_done ThreadSanitizer

# The whole suite, the program and its end-to-end tests included, in one build with both
# sanitizers. A finding stops the test (-fno-sanitize-recover); the leak checker is on, with the
# suppressions the tests get from CMake (tests/sanitizers/lsan.supp).
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
stage="AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=address,undefined \
  -DKORVANE_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS="detect_stack_use_after_return=1 check_initialization_order=1" \
  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" ctest --output-on-failure -j"$jobs") ||
  stage_failed "AddressSanitizer + UndefinedBehaviorSanitizer"
stage_done "AddressSanitizer + UndefinedBehaviorSanitizer"

echo "== Fuzz"
stage=fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BUILD_APP=OFF \
  -DKORVANE_WERROR=ON >/dev/null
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
    echo "$name: FALLITO"; tail -n 40 "build-fuzz/$name.log"; fuzz_failed=$((fuzz_failed + 1)); stage_failed "fuzz $name"
  fi
done
echo "fuzz: $((fuzzers - fuzz_failed)) passed, $fuzz_failed failed"
stage_done fuzz
ended=1
exit $status
