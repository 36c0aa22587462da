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

# pcscd with only the vpcd driver: its two virtual readers "Virtual PCD 00 00" and
# "Virtual PCD 00 01" wait for a card emulator on 127.0.0.1:35963 and :35964. No systemd here:
# pcscd runs in the foreground, its pid goes to SERVICE_PIDS and stop_services ends it.
PCSCD_VPCD_DRIVER=/usr/lib/pcsc/drivers/serial/libifdvpcd.so

pcscd_alive() {
  local pid state
  for pid in $(pgrep -x pcscd); do
    state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) || continue
    [ "$state" != Z ] && return 0
  done
  return 1
}

# True once the vpcd driver listens on its first port (a LISTEN line for 0x8C7B).
vpcd_listening() {
  grep -qi ':8C7B 00000000:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

start_pcscd() {
  if pcscd_alive; then
    if vpcd_listening; then
      echo "pcscd gia' in esecuzione con vpcd: lo uso"
      return 0
    fi
    echo "pcscd gia' in esecuzione ma senza il lettore virtuale vpcd" >&2
    return 1
  fi
  if [ ! -e "$PCSCD_VPCD_DRIVER" ]; then
    echo "driver vpcd mancante ($PCSCD_VPCD_DRIVER): installare vsmartcard-vpcd" >&2
    return 1
  fi
  # A pcscd that died without cleaning up leaves its socket and pid file behind; the new one
  # would take them for a running daemon.
  rm -f /run/pcscd/pcscd.comm /run/pcscd/pcscd.pid
  local conf
  conf=/tmp/korvane-pcscd-conf
  mkdir -p "$conf"
  cat >"$conf/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:0x8C7B
LIBPATH      $PCSCD_VPCD_DRIVER
CHANNELID    0x8C7B
CONF
  pcscd -f -c "$conf" >/tmp/korvane-pcscd.log 2>&1 &
  local pid=$!
  SERVICE_PIDS+=("$pid")
  # Ready when the client socket is there and the driver listens; bounded (10 s).
  for _ in $(seq 200); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "pcscd terminato subito:" >&2
      cat /tmp/korvane-pcscd.log >&2
      return 1
    fi
    if [ -S /run/pcscd/pcscd.comm ] && vpcd_listening; then
      echo "pcscd avviato (pid $pid)"
      return 0
    fi
    sleep 0.05
  done
  echo "pcscd non risponde dopo 10 s:" >&2
  cat /tmp/korvane-pcscd.log >&2
  return 1
}
