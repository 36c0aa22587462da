#!/usr/bin/env bash
# Interrupts scripts/test.sh during one of its stages and checks that it ends at once with
# "== FALLITO: <stage> (interrotto)" as its last line and a non-zero status, leaving nothing it
# started running (Xvfb, pcscd, builds, tests).
#   check-interrupt.sh STAGE [INT|TERM] [group|pid]
# STAGE: configure (the build stage's first step, whose output is dropped), build, formato, test,
# ThreadSanitizer, AddressSanitizer, fuzz; the stages before it run as usual and must pass.
# group (default): the signal goes to test.sh's whole process group, as Ctrl-C on a terminal
# sends it; pid: to test.sh alone, as kill or a service manager does.
# test.sh starts pcscd: where others use it, run this under flock /tmp/korvane-pcscd.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
stage=${1:?"uso: check-interrupt.sh STAGE [INT|TERM] [group|pid]"}
sig=${2:-INT}
to=${3:-group}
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
# In a session of its own, and with Ctrl-C heeded: bash ignores it in what it starts in the
# background, and test.sh could not then trap it.
setsid env --default-signal=INT,QUIT bash scripts/test.sh >"$log" 2>&1 &
pid=$!
trap 'kill -KILL -- "-$pid" 2>/dev/null || true' EXIT

children() { ps -o pid=,args= --ppid "$1" 2>/dev/null || true; }
descendants() {
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    echo "$c"
    descendants "$c"
  done
}
while ! children "$pid" | sed "s/^ *[0-9]* //" | grep -E -- "$cmd" >/dev/null; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "test.sh e' finito prima della fase $stage:"
    tail -n 20 "$log"
    exit 1
  fi
  sleep 0.1
done
# At once: a quick step (an up-to-date build) may be over within a second.
left=$(descendants "$pid")
if [ "$to" = group ]; then
  kill -"$sig" -- "-$pid"
else
  kill -"$sig" "$pid"
fi
start=$SECONDS
rc=0
wait "$pid" || rc=$?
took=$((SECONDS - start))
trap - EXIT

ok=1
last=$(tail -n 1 "$log")
echo "ultima riga: $last"
echo "stato: $rc, dopo ${took} s"
if ! [[ "$last" =~ ^"== FALLITO: "(.*", ")?"$name (interrotto)"$ ]]; then
  echo "ERRORE: l'ultima riga non dice \"$name (interrotto)\""
  ok=0
fi
[ "$rc" -ne 0 ] || { echo "ERRORE: stato 0"; ok=0; }
# Everything test.sh had started ends with it (a test process may take a moment to go).
for _ in $(seq 100); do
  alive=()
  for p in $left; do
    state=$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null) || continue
    [ "$state" = Z ] || alive+=("$p")
  done
  [ ${#alive[@]} -eq 0 ] && break
  sleep 0.1
done
if [ ${#alive[@]} -gt 0 ]; then
  echo "ERRORE: processi rimasti:"
  ps -o pid=,args= -p "$(IFS=,; echo "${alive[*]}")" || true
  ok=0
fi
if [ $ok = 1 ]; then
  echo "interruzione di $stage con SIG$sig ($to): ok"
  rm -f "$log"
else
  echo "uscita di test.sh in $log"
  exit 1
fi
