#!/usr/bin/env bash
# Stops scripts/test.sh with a signal during one of its stages and checks that it ends at once,
# with the signal's status (128 + its number), "== FALLITO: <stage> (interrotto)" as its last line
# (not after SIGKILL, which leaves it no last word), and that nothing it started (Xvfb, pcscd,
# builds, tests) is left running a second after it has ended.
#   check-interrupt.sh STAGE [INT|TERM|HUP|QUIT|KILL] [group|pid]
# STAGE: configure (the build stage's first step, whose output is dropped), build, formato, test,
# ThreadSanitizer, AddressSanitizer, fuzz; the stages before it run as usual and must pass.
# group (default): the signal goes to test.sh's whole process group, as Ctrl-C on a terminal or a
# CI runner cancelling a job sends it; pid: to test.sh alone, as kill or a service manager does.
# test.sh starts pcscd: where others use it, run this under flock /tmp/korvane-pcscd.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
stage=${1:?"uso: check-interrupt.sh STAGE [INT|TERM|HUP|QUIT|KILL] [group|pid]"}
sig=${2:-INT}
to=${3:-group}
case $sig in
  INT) expected=130 ;;
  TERM) expected=143 ;;
  HUP) expected=129 ;;
  QUIT) expected=131 ;;
  KILL) expected=137 ;;
  *) echo "segnale non previsto: $sig" >&2; exit 2 ;;
esac
# The stage is under way once test.sh runs a command whose arguments match.
case $stage in
  configure) cmd='^cmake -S \. -B build ' name=build ;;
  build) cmd='^cmake --build build -j' name=build ;;
  formato) cmd='^bash scripts/check-format.sh' name=formato ;;
  test) cmd='^ctest --test-dir build --' name=test ;;
  ThreadSanitizer) cmd='build-tsan' name=ThreadSanitizer ;;
  AddressSanitizer) cmd='build-asan' name="AddressSanitizer + UndefinedBehaviorSanitizer" ;;
  fuzz) cmd='build-fuzz' name=fuzz ;;
  *) echo "fase sconosciuta: $stage" >&2; exit 2 ;;
esac

log=$(mktemp /tmp/korvane-interrupt.XXXXXX)
# What test.sh starts inherits this mark, also what an earlier stage left behind.
mark=KORVANE_CHECK_RUN=${log##*.}
# In a session of its own, as a terminal's shell starts a job: test.sh leads its process group.
env "$mark" setsid bash scripts/test.sh >"$log" 2>&1 &
pid=$!
trap 'kill -KILL -- "-$pid" 2>/dev/null || true' EXIT

descendants() {
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$c"
    descendants "$c"
  done
}
# `ps -o FIELD= PID...`, nothing for no pid.
field() {
  local f=$1
  shift
  [ $# -eq 0 ] || ps -o "$f=" -p "$(IFS=,; echo "$*")" 2>/dev/null || true
}
# test.sh runs a stage's command under scripts/guard.sh, one level down.
# shellcheck disable=SC2046
until field args $(descendants "$pid") | grep -E -- "$cmd" >/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "test.sh e' finito prima della fase $stage:"
    tail -n 20 "$log"
    exit 1
  fi
  sleep 0.1
done
# At once: a quick step (an up-to-date build) may be over within a second. What test.sh started
# is what runs then below it, and whatever later joins their sessions (a guard leads one for each
# command, so a process the command starts after this moment is found by its session).
left=$(descendants "$pid")
# shellcheck disable=SC2086
sessions=$(field sid $pid $left | sort -u)
if [ "$to" = group ]; then
  kill -"$sig" -- "-$pid"
else
  kill -"$sig" "$pid"
fi
start=$(date +%s%N)
rc=0
wait "$pid" || rc=$?
took=$((($(date +%s%N) - start) / 1000000))
trap - EXIT

# Everything test.sh started, still running (not a zombie): by pid, session or mark (sudo clears
# the environment, and pcscd's mark with it).
remaining() {
  {
    ps -e -o pid=,sid=,stat= | awk -v pids=" ${left//$'\n'/ } " -v sids=" ${sessions//$'\n'/ } " \
      '$3 !~ /^Z/ && (index(pids, " " $1 " ") || index(sids, " " $2 " ")) {print $1}'
    grep -lxzsF "$mark" /proc/[0-9]*/environ | cut -d/ -f3 || true
  } | sort -u
}
ok=1
last=$(tail -n 1 "$log")
echo "ultima riga: $last"
echo "stato: $rc, dopo ${took} ms"
if [ "$sig" != KILL ] && ! [[ "$last" =~ ^"== FALLITO: "(.*", ")?"$name (interrotto)"$ ]]; then
  echo "ERRORE: l'ultima riga non dice \"$name (interrotto)\""
  ok=0
fi
[ "$rc" = "$expected" ] || { echo "ERRORE: stato $rc, non $expected"; ok=0; }
# Within a second of test.sh's end.
for _ in $(seq 10); do
  alive=$(remaining)
  [ -z "$alive" ] && break
  sleep 0.1
done
if [ -n "$alive" ]; then
  echo "ERRORE: processi rimasti un secondo dopo test.sh:"
  # shellcheck disable=SC2086
  field pid,sid,args $alive
  ok=0
fi
if [ $ok = 1 ]; then
  echo "interruzione di $stage con SIG$sig ($to): ok"
  rm -f "$log"
else
  echo "uscita di test.sh in $log"
  exit 1
fi
