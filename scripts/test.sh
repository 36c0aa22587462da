#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the format check, the unit and end-to-end
# tests (with Xvfb and pcscd started here), the thread-sanitizer build of the concurrent tests, the
# whole suite under the address and undefined-behaviour sanitizers, and a short run of each fuzz
# target. Every build treats compiler warnings as errors. JOBS=n builds and tests with n jobs
# (default: one per processor); FUZZ_SECONDS=n runs each fuzz target n seconds (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/services.sh

# Each stage says how long it took. The last line names every stage that failed, and the one an
# error or an interrupt (Ctrl-C, SIGINT, SIGTERM) stopped, so that a red run says why at its end.
stage_start=$SECONDS
stage=dipendenze
failed=()
ended=0
interrupted=0
step_pid=""
stage_done() { echo "-- $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }
stage_failed() { failed+=("$1"); status=1; }

# Runs one command of a stage in a session of its own and waits for it. An interrupt then reaches
# this script alone, also Ctrl-C, which the terminal sends to the whole foreground process group,
# and the script's wait ends at once even when the signal was sent to this script's pid only (bash
# runs a trap only once the command in the foreground has ended, and a test run lasts minutes).
# The trap then ends the command with everything it started, as one process group. The command
# gets back the Ctrl-C and Ctrl-\ that bash takes from a command it starts in the background.
# `step --quiet COMMAND...` drops the command's standard output (its errors still show); `step
# --log FILE COMMAND...` sends both to FILE. (Not `step ... >FILE`: a redirection of the call
# holds for the whole call, and an interrupt's last line would go there too.)
step() {
  case $1 in
    --quiet)
      shift
      setsid env --default-signal=INT,QUIT "$@" >/dev/null &
      ;;
    --log)
      local log=$2
      shift 2
      setsid env --default-signal=INT,QUIT "$@" >"$log" 2>&1 &
      ;;
    *) setsid env --default-signal=INT,QUIT "$@" & ;;
  esac
  step_pid=$!
  local rc=0
  wait "$step_pid" || rc=$?
  step_pid=""
  return $rc
}
interrupt() {
  trap '' INT TERM  # a second Ctrl-C does not cut the cleaning up short
  interrupted=1
  if [ -n "$step_pid" ]; then
    kill -TERM -- "-$step_pid" 2>/dev/null || true
    wait "$step_pid" 2>/dev/null || true
  fi
  exit "$1"
}
finish() {
  local rc=$?
  trap '' INT TERM
  stop_services
  if [ $interrupted = 1 ] || { [ $rc -ne 0 ] && [ $ended = 0 ]; }; then
    failed+=("$stage (interrotto)")
  fi
  if [ ${#failed[@]} -gt 0 ]; then
    local IFS=,
    echo "== FALLITO: ${failed[*]}" | sed 's/,/, /g'
  else
    echo "== Tutto superato"
  fi
}
trap finish EXIT
trap 'interrupt 130' INT
trap 'interrupt 143' TERM
# In the foreground: apt-get through sudo may have to ask for the password on the terminal.
bash scripts/install-deps.sh --test
stage=build

jobs=${JOBS:-$(nproc)}
# The tests are asked for: scripts/run.sh builds the same folder without them.
step --quiet cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON \
  -DKORVANE_WERROR=ON
step cmake --build build -j"$jobs"
stage_done build

stage=servizi
start_xvfb
start_pcscd

status=0
stage=formato
echo "== Formato"
step bash scripts/check-format.sh || stage_failed formato

stage=test
# A build without tests fails the stage instead of passing it (--no-tests=error).
step ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs" || stage_failed test
stage_done test

stage=ThreadSanitizer
echo "== ThreadSanitizer"
step --quiet cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=thread \
  -DKORVANE_BUILD_APP=OFF -DKORVANE_WERROR=ON
step cmake --build build-tsan -j"$jobs" --target korvane_tsan_tests
step env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -L tsan --no-tests=error --output-on-failure -j"$jobs" || stage_failed ThreadSanitizer
stage_done ThreadSanitizer

# The whole suite, the program and its end-to-end tests included, in one build with both
# sanitizers. A finding stops the test (-fno-sanitize-recover); the leak checker is on, with the
# suppressions every program of that build carries (tests/sanitizers/lsan.supp).
stage="AddressSanitizer + UndefinedBehaviorSanitizer"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
step --quiet cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=address,undefined \
  -DKORVANE_WERROR=ON
step cmake --build build-asan -j"$jobs"
step env ASAN_OPTIONS="detect_stack_use_after_return=1 check_initialization_order=1" \
  UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs" ||
  stage_failed "AddressSanitizer + UndefinedBehaviorSanitizer"
stage_done "AddressSanitizer + UndefinedBehaviorSanitizer"

stage=fuzz
echo "== Fuzz"
step --quiet env CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON \
  -DKORVANE_BUILD_APP=OFF -DKORVANE_WERROR=ON
step cmake --build build-fuzz -j"$jobs"
fuzzers=0 fuzz_failed=0
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  fuzzers=$((fuzzers + 1))
  if step --log "build-fuzz/$name.log" "$f" -max_total_time="${FUZZ_SECONDS:-20}" -timeout=5 -rss_limit_mb=2048 \
    "$corpus" "${seeds[@]}"; then
    echo "$name: ok"
  else
    echo "$name: FALLITO"; tail -n 40 "build-fuzz/$name.log"; fuzz_failed=$((fuzz_failed + 1)); stage_failed "fuzz $name"
  fi
done
echo "fuzz: $((fuzzers - fuzz_failed)) passed, $fuzz_failed failed"
stage_done fuzz
ended=1
exit $status
