#!/usr/bin/env bash
# "/GETCARD" under load: wrk against the Korvane3 HTTP output and, in the same run, against nginx
# serving the same bytes as a static file, both on 127.0.0.1: 16 keep-alive connections, then 16
# clients that open a connection for every request ("Connection: close", as many desk programs'
# HTTP calls do).
# Usage: bench/http_getcard.sh [build folder, default build] [seconds, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-10}
server="$build/bench/bench_http_server"
[ -x "$server" ] || { echo "manca $server (configurare con -DKORVANE_BUILD_BENCH=ON)"; exit 1; }
command -v wrk >/dev/null || { echo "manca wrk"; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
cleanup() {
  [ -n "${korv_pid:-}" ] && kill "$korv_pid" 2>/dev/null || true
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A card text as the HTTP template gives it.
printf 'RSSMRA85T10H501O|Rossi|Mario|10/12/1985|Roma|Roma|80380001200012345678\r\n' >"$work/GETCARD"

# Korvane3: its port comes back on the first line of its output.
mkfifo "$work/in"
"$server" "$work/GETCARD" <"$work/in" >"$work/port" &
korv_pid=$!
exec 3>"$work/in"
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
korv_port=$(head -n1 "$work/port")

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/www" "$work/tmp"
cp "$work/GETCARD" "$work/www/GETCARD"
cat >"$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx.pid;
error_log $work/error.log;
daemon on;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /GETCARD {
      default_type "text/plain; charset=windows-1252";
      add_header Cache-Control no-store;
      add_header Access-Control-Allow-Origin *;
    }
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work"
sleep 0.5

run() {  # name url [wrk options]
  local out
  out=$(wrk -t4 -c16 -d"${secs}s" --latency "${@:3}" "$2")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-8s %12s req/s   p99 %s\n' "$1" "$rps" "$p99" >&2
  echo "$rps"
}
ratio() {  # label korvane nginx goal
  python3 -c "import sys; k,n=float('$2'),float('$3'); r=k/n; print(f'$1: rapporto Korvane3/nginx {r:.2f} (obiettivo >= $4)'); sys.exit(0 if r>=$4 else 1)"
}
status=0
echo "wrk: 4 thread, 16 connessioni keep-alive, ${secs} s, /GETCARD su 127.0.0.1" >&2
korv=$(run Korvane3 "http://127.0.0.1:$korv_port/GETCARD")
ngx=$(run nginx "http://127.0.0.1:$nginx_port/GETCARD")
ratio keep-alive "$korv" "$ngx" 0.50 || status=1
echo "wrk: 4 thread, 16 client con una connessione per richiesta (Connection: close), ${secs} s" >&2
korv=$(run Korvane3 "http://127.0.0.1:$korv_port/GETCARD" -H "Connection: close")
ngx=$(run nginx "http://127.0.0.1:$nginx_port/GETCARD" -H "Connection: close")
ratio "Connection: close" "$korv" "$ngx" 0.50 || status=1
exit $status
