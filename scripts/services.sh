# Sourced by test.sh: starts the services the tests use and stops them, by pid, on exit.
#   start_xvfb   a private Xvfb display (exports DISPLAY)
#   start_pcscd  pcscd in the foreground with the virtual-reader driver

SERVICE_PIDS=()

stop_services() {
  for pid in "${SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SERVICE_PIDS=()
}

start_xvfb() {
  local n=77
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x1024x24 >/tmp/korvane-xvfb.log 2>&1 &
  SERVICE_PIDS+=($!)
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  export DISPLAY=":$n"
  echo "Xvfb su $DISPLAY"
}

start_pcscd() {
  if pgrep -x pcscd >/dev/null; then
    echo "pcscd gia' in esecuzione: lo uso"
    return
  fi
  mkdir -p /run/pcscd
  pcscd -f >/tmp/korvane-pcscd.log 2>&1 &
  SERVICE_PIDS+=($!)
  for _ in $(seq 100); do
    [ -S /run/pcscd/pcscd.comm ] && break
    sleep 0.05
  done
  echo "pcscd avviato"
}
