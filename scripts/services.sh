# Sourced by test.sh: starts the services the tests use and stops them, by pid, on exit.
#   start_xvfb   a private Xvfb display (exports DISPLAY)
#   start_pcscd  pcscd in the foreground with the virtual-reader driver
#   stop_services  stops both
# As root, or as a user with sudo: pcscd keeps its socket in /run/pcscd, which only root may
# create, so a user's pcscd runs through sudo. Each runs under scripts/guard.sh, which ends it
# when the shell that started it ends, also when that shell is killed and cannot stop it.

SERVICE_PIDS=()  # the guards' pids
SERVICE_TMP=""  # the services' logs and pcscd's configuration, made at the first start
SUDO=()
[ "$(id -u)" -ne 0 ] && SUDO=(sudo)
PCSCD_SOCKET_STOPPED=0
GUARD=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/guard.sh

# Starts COMMAND... in the background under the guard, which stays in this shell's session (sudo
# finds there the terminal its cached password belongs to), and adds it to SERVICE_PIDS.
start_service() {
  local shell=$BASHPID  # this shell's: in the command below it would be the child's
  setpriv --pdeathsig TERM bash "$GUARD" "$shell" "$@" &
  SERVICE_PIDS+=($!)
}

stop_services() {
  local pid
  for pid in "${SERVICE_PIDS[@]}"; do
    # A pcscd started through sudo: its sudo takes the guard's signal and hands it on.
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SERVICE_PIDS=()
  if [ "$PCSCD_SOCKET_STOPPED" = 1 ]; then
    "${SUDO[@]}" systemctl start pcscd.socket || true
    PCSCD_SOCKET_STOPPED=0
  fi
  [ -n "$SERVICE_TMP" ] && rm -rf "$SERVICE_TMP"
  SERVICE_TMP=""
}

service_tmp() {
  [ -n "$SERVICE_TMP" ] || SERVICE_TMP=$(mktemp -d /tmp/korvane-services.XXXXXX)
}

# True while process $1 exists and is not a zombie (also for a process of root's).
pid_running() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

start_xvfb() {
  local n=77
  # Also a display whose abstract socket is taken: a server of another root (a chroot, a container
  # sharing the network) is reached there and would mix its windows and keys with ours.
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix; do
    n=$((n + 1))
  done
  service_tmp
  start_service Xvfb ":$n" -noreset -nolisten tcp -screen 0 1280x1024x24 >"$SERVICE_TMP/xvfb.log" 2>&1
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.05
  done
  export DISPLAY=":$n"
  echo "Xvfb su $DISPLAY"
}

# pcscd with only the vpcd driver: its two virtual readers "Virtual PCD 00 00" and
# "Virtual PCD 00 01" wait for a card emulator on 127.0.0.1:35963 and :35964. pcscd runs in the
# foreground (for a user, under sudo) and stop_services ends it. pcscd also ends when its parent
# does (the guard, or sudo): a SIGKILL of the whole process group takes the guard and sudo along.
PCSCD_VPCD_DRIVER=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
PCSCD_SOCKET=/run/pcscd/pcscd.comm
# pcscd lives in /usr/sbin, which is not on a user's PATH.
PCSCD=$(PATH=$PATH:/usr/sbin:/sbin command -v pcscd || echo /usr/sbin/pcscd)

# True while the pcscd that owns $PCSCD_SOCKET runs (the pid its pid file names). A pcscd of
# another root (a container, a chroot) has its own /run and does not count.
pcscd_alive() {
  local pid=""
  # pcscd ends the file with a NUL after the newline; read stops at the newline.
  read -r pid 2>/dev/null </run/pcscd/pcscd.pid || return 1
  [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = pcscd ] && pid_running "$pid"
}

# True once the vpcd driver listens on its first port (a LISTEN line for 0x8C7B).
vpcd_listening() {
  grep -qi ':8C7B 00000000:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

start_pcscd() {
  if [ ${#SUDO[@]} -gt 0 ] && ! sudo -v; then
    echo "pcscd va avviato come root: serve sudo" >&2
    return 1
  fi
  # On a desktop, systemd's pcscd.socket holds the socket and starts the system's pcscd, without
  # the virtual readers, on demand: it stays stopped while the tests run.
  if command -v systemctl >/dev/null && systemctl is-active --quiet pcscd.socket 2>/dev/null; then
    "${SUDO[@]}" systemctl stop pcscd.socket pcscd.service
    PCSCD_SOCKET_STOPPED=1
  fi
  if pcscd_alive; then
    if vpcd_listening; then
      echo "pcscd gia' in esecuzione con vpcd: lo uso"
      return 0
    fi
    echo "pcscd gia' in esecuzione ma senza il lettore virtuale vpcd" >&2
    return 1
  fi
  if vpcd_listening; then
    echo "la porta 35963 di vpcd e' gia' in uso (un altro pcscd con vpcd su questa macchina?)" >&2
    return 1
  fi
  if [ ! -e "$PCSCD_VPCD_DRIVER" ]; then
    echo "driver vpcd mancante ($PCSCD_VPCD_DRIVER): installare vsmartcard-vpcd" >&2
    return 1
  fi
  # A pcscd that died without cleaning up leaves its socket and pid file behind; the new one
  # would take them for a running daemon.
  "${SUDO[@]}" rm -f "$PCSCD_SOCKET" /run/pcscd/pcscd.pid
  service_tmp
  local conf=$SERVICE_TMP/pcscd-conf log=$SERVICE_TMP/pcscd.log
  mkdir -p "$conf"
  cat >"$conf/vpcd" <<CONF
FRIENDLYNAME "Virtual PCD"
DEVICENAME   /dev/null:0x8C7B
LIBPATH      $PCSCD_VPCD_DRIVER
CHANNELID    0x8C7B
CONF
  # pcscd 2.x (Debian 13) lets a client in only when polkit allows it: with no polkit daemon to
  # ask (a chroot, a container) or outside a desktop session every test would be refused. The
  # tests' pcscd lets every local client in wherever the installed pcscd offers the switch.
  local opts=(-f -c "$conf")
  if grep -q -- '--disable-polkit' <<<"$("$PCSCD" --help 2>&1)"; then
    opts+=(--disable-polkit)
  fi
  start_service "${SUDO[@]}" setpriv --pdeathsig TERM "$PCSCD" "${opts[@]}" >"$log" 2>&1
  local pid=${SERVICE_PIDS[-1]}
  # Ready when the client socket is there and the driver listens; bounded (10 s).
  for _ in $(seq 200); do
    if ! pid_running "$pid"; then
      echo "pcscd terminato subito:" >&2
      cat "$log" >&2
      return 1
    fi
    if [ -S "$PCSCD_SOCKET" ] && vpcd_listening; then
      local daemon=""
      read -r daemon 2>/dev/null </run/pcscd/pcscd.pid || true
      echo "pcscd avviato (pid $daemon)"
      return 0
    fi
    sleep 0.05
  done
  echo "pcscd non risponde dopo 10 s:" >&2
  cat "$log" >&2
  return 1
}
