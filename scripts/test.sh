#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the format check, the unit and end-to-end
# tests (with Xvfb and pcscd started here), the thread-sanitizer build of the concurrent tests, the
# whole suite under the address and undefined-behaviour sanitizers, and a short run of each fuzz
# target. Every build treats compiler warnings as errors. JOBS=n builds and tests with n jobs
# (default: one per processor); FUZZ_SECONDS=n runs each fuzz target n seconds (default 20).
set -euo pipefail
# A signal that was ignored when a script started cannot be trapped: bash ignores Ctrl-C and
# Ctrl-\ in what it starts in the background, and a runner may pass them on ignored. The script
# starts again with them heeded. (What bash starts inherits the dispositions the script found;
# bash's own, which ignores SIGQUIT, does not tell.)
ignored=$(awk '$1 == "SigIgn:" {print $2}' /proc/self/status)
if (((0x$ignored >> 1) & 3)); then
  exec env --default-signal=INT,QUIT bash "$0" "$@"
fi
cd "$(dirname "$0")/.."
source scripts/services.sh

# Each stage says how long it took. The last line names every stage that failed, the one an error
# stopped ("build" for a build that does not compile) and the one an interrupt (Ctrl-C, SIGINT,
# SIGTERM, SIGHUP, SIGQUIT) stopped, "<stage> (interrotto)"; "== Tutto superato" only once every
# stage has run and passed.
stage_start=$SECONDS
stage=dipendenze
failed=()
ended=0
interrupted=0
step_pid=""
stage_done() { echo "-- $1: $((SECONDS - stage_start)) s"; stage_start=$SECONDS; }
stage_failed() { failed+=("$1"); status=1; }

# Runs one command of a stage in the background and waits for it, so that a signal sent to this
# script alone ends the wait at once (bash runs a trap only once the command in the foreground has
# ended, and a test run lasts minutes). The command runs under scripts/guard.sh, which leads a
# session of its own, out of reach of the signals sent to this script's process group, and runs
# the command in another: Ctrl-C, which the terminal sends to the whole foreground process group,
# reaches this script alone, whose trap has the guard end the command with everything it started.
# Killed itself (SIGKILL, which no trap sees), this script leaves the guard to do it.
# `step --quiet COMMAND...` drops the command's standard output (its errors still show); `step
# --log FILE COMMAND...` sends both to FILE. (Not `step ... >FILE`: a redirection of the call
# holds for the whole call, and an interrupt's last line would go there too.)
step() {
  local guarded=(setsid setpriv --pdeathsig TERM bash scripts/guard.sh --session "$BASHPID")
  case $1 in
    --quiet)
      shift
      "${guarded[@]}" "$@" >/dev/null &
      ;;
    --log)
      local log=$2
      shift 2
      "${guarded[@]}" "$@" >"$log" 2>&1 &
      ;;
    *) "${guarded[@]}" "$@" & ;;
  esac
  step_pid=$!
  local rc=0
  wait "$step_pid" || rc=$?
  step_pid=""
  return $rc
}
interrupt() {
  trap '' INT TERM HUP QUIT  # a second Ctrl-C does not cut the cleaning up short
  interrupted=1
  if [ -n "$step_pid" ]; then
    kill -TERM "$step_pid" 2>/dev/null || true
    wait "$step_pid" 2>/dev/null || true
  fi
  exit "$1"
}
finish() {
  local rc=$?
  trap '' INT TERM HUP QUIT
  stop_services
  if [ $interrupted = 1 ]; then
    failed+=("$stage (interrotto)")
  elif [ $ended = 0 ]; then
    failed+=("$stage")
  fi
  if [ ${#failed[@]} -gt 0 ]; then
    local IFS=,
    echo "== FALLITO: ${failed[*]}" | sed 's/,/, /g'
    [ $rc -ne 0 ] || exit 1
  else
    echo "== Tutto superato"
  fi
}
trap finish EXIT
trap 'interrupt 130' INT
trap 'interrupt 143' TERM
trap 'interrupt 129' HUP
trap 'interrupt 131' QUIT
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
# A build without fuzz targets fails the stage, as a build without tests does.
[ $fuzzers -gt 0 ] || stage_failed fuzz
stage_done fuzz
ended=1
exit $status
