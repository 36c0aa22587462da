#!/usr/bin/env bash
# Runs a command for the shell that starts it and ends the command when that shell ends, however
# it ends (SIGKILL included): test.sh's stage commands and services (Xvfb, pcscd).
#   setpriv --pdeathsig TERM bash guard.sh [--session] PID COMMAND... &
# PID is the starting shell's ($BASHPID). The kernel sends the guard SIGTERM when that shell ends;
# on SIGTERM or SIGHUP, from there or from anyone, the guard ends the command. With --session the
# command runs in a session of its own and the guard ends its whole process group: all the command
# started, also what it leaves running when it ends. The guard exits with the command's status.
set -u
session=0
if [ "$1" = --session ]; then
  session=1
  shift
fi
parent=$1
shift
pid=""

# Sends signal $1 to the command, with --session to its process group (to the command itself
# while it has not made the group yet).
signal() {
  if [ $session = 1 ]; then
    kill -"$1" -- "-$pid" 2>/dev/null || kill -"$1" "$pid" 2>/dev/null
  else
    kill -"$1" "$pid" 2>/dev/null
  fi
}
# True while the command, with --session anything of its group, runs. A group's orphans stay as
# zombies until init reaps them, which some containers' init does late: they don't count.
running() {
  if [ $session = 1 ] && pgrep -g "$pid" -r R,S,D,T,t >/dev/null; then
    return 0
  fi
  kill -0 "$pid" 2>/dev/null
}
# Half a second to end on SIGTERM (a test cleaning up, sudo handing the signal on to pcscd), then
# SIGKILL for whatever is left.
end() {
  running || return 0
  signal TERM
  local deadline=$((${EPOCHREALTIME/[.,]/} + 500000))
  while running; do
    if ((${EPOCHREALTIME/[.,]/} > deadline)); then
      signal KILL
      return
    fi
    sleep 0.02
  done
}
stop() {
  trap '' TERM HUP
  # A signal right after the command started, before its pid was kept: bash has set $! already.
  pid=${pid:-${!:-}}
  [ -z "$pid" ] || end
  exit 143
}
trap stop TERM HUP
# The shell ended before the parent-death signal was set: nothing would send it.
[ "$PPID" = "$parent" ] || exit 1

# The command gets back the Ctrl-C and Ctrl-\ that bash takes from what it starts in the background.
if [ $session = 1 ]; then
  setsid env --default-signal=INT,QUIT "$@" &
else
  env --default-signal=INT,QUIT "$@" &
fi
pid=$!
rc=0
wait "$pid" || rc=$?
trap '' TERM HUP
[ $session = 0 ] || end
exit $rc
