#!/usr/bin/env bash
# The local demo network, on loopback only:
#   Icecast 2 on 127.0.0.1:8000 with four live mounts fed by ffmpeg tone sources whose titles change
#   every 20 s, and the directory/picture/update server on 127.0.0.1:8080.
#
#   demo-network.sh start    start what is not running; waits until every port listens and every
#                            mount is live (bounded), exits non-zero with the reason otherwise
#   demo-network.sh stop     stop everything it started and wait until it is gone
#   demo-network.sh status   show what runs; exit 0 only when all of it is up
#   demo-network.sh stall MOUNT SECONDS
#                            freeze the mount's source for SECONDS, then let it go on; it catches up
#                            at once (ffmpeg -re keeps to the wall clock), as after a network stall
#
# Environment: RADIO_DEMO_STATE (state folder, default /tmp/lumofm-demo-$UID),
# RADIO_DEMO_ICECAST_PORT (8000), RADIO_DEMO_HTTP_PORT (8080), RADIO_DEMO_TITLE_INTERVAL (20 s),
# RADIO_DEMO_START_TIMEOUT (20 s), RADIO_DEMO_UPDATE_DIR (files served under /radio/update/).
# After start, $RADIO_DEMO_STATE/env holds KEY=value lines for tests (address and passwords).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
demo=$here/demo
state=${RADIO_DEMO_STATE:-/tmp/lumofm-demo-$(id -u)}
ice_port=${RADIO_DEMO_ICECAST_PORT:-8000}
http_port=${RADIO_DEMO_HTTP_PORT:-8080}
title_interval=${RADIO_DEMO_TITLE_INTERVAL:-20}
start_timeout=${RADIO_DEMO_START_TIMEOUT:-20}
update_dir=${RADIO_DEMO_UPDATE_DIR:-$demo/update}
ice_host=127.0.0.1:$ice_port
py=/usr/bin/python3

run=$state/run
logs=$state/log

# mount, codec, bit rate (kbit/s), tone, city
sources=(
  "tavenskoe|mp3|128|440|Ульяновск"
  "tavenskoe-aac|aac|64|660|Самара"
  "tavenskoe-hi|mp3|128|880|Казань"
  "tavenskoe-hq|mp3|320|550|Тольятти"
)
mounts=()
for s in "${sources[@]}"; do mounts+=("${s%%|*}"); done

die() {
  echo "demo-network: $*" >&2
  exit 1
}

# --- processes -------------------------------------------------------------------------------------
# A pid file holds "PID STARTTIME"; the start time guards against a recycled pid.

# An exited process not yet reaped (state Z) counts as gone.
starttime() { awk '{ sub(/^.*\) /, ""); if ($1 != "Z") print $20 }' "/proc/$1/stat" 2>/dev/null; }

pid_of() {
  local f=$run/$1.pid pid st
  [ -r "$f" ] || return 1
  read -r pid st <"$f" || return 1
  [ -n "$pid" ] && [ "$(starttime "$pid")" = "$st" ] || return 1
  echo "$pid"
}

alive() { pid_of "$1" >/dev/null; }

# launch NAME LOGFILE CMD...: runs CMD in a session of its own, so that stop can end it with
# everything it spawned.
launch() {
  local name=$1 log=$2
  shift 2
  setsid "$@" </dev/null >>"$log" 2>&1 &
  local pid=$!
  echo "$pid $(starttime "$pid")" >"$run/$name.pid"
}

# gone_within PID SECONDS: until PID has left (an unreaped zombie counts as gone), counted on the clock.
gone_within() {
  local until=$((${EPOCHREALTIME/./} + $2 * 1000000))
  while [ "$(starttime "$1")" ]; do
    [ "${EPOCHREALTIME/./}" -lt "$until" ] || return 1
    sleep 0.1
  done
}

halt() {
  local name=$1 pid
  if pid=$(pid_of "$name"); then
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    if ! gone_within "$pid" 5; then
      # On a loaded machine a killed process can take a while to leave; stop returns once it has.
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      gone_within "$pid" 10 || echo "demo-network: $name (pid $pid) is still there 10 s after SIGKILL" >&2
    fi
  fi
  rm -f "$run/$name.pid"
}

# --- probes ----------------------------------------------------------------------------------------

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Mounts that Icecast lists as live with a title set, one per line.
live_mounts() {
  curl -sS --max-time 3 -K "$state/admin.curl" "http://$ice_host/admin/stats" 2>/dev/null |
    "$py" -c '
import sys, xml.etree.ElementTree as ET
try:
    root = ET.fromstring(sys.stdin.buffer.read())
except ET.ParseError:
    sys.exit(0)
for s in root.findall("source"):
    print(s.get("mount", "").lstrip("/"), "titled" if s.find("title") is not None else "untitled")
' || true
}

# A mount counts as live once its source is connected and its first title is set.
mount_connected() { live_mounts | grep -- "^$1 " >/dev/null; }
mount_live() { live_mounts | grep -x -- "$1 titled" >/dev/null; }

# wait_for DESCRIPTION LOGFILE COMMAND...: polls until COMMAND succeeds or the start deadline passes.
wait_for() {
  local what=$1 log=$2
  shift 2
  while ! "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "demo-network: $what not ready after ${start_timeout} s; last lines of $log:" >&2
      tail -n 15 "$log" >&2 || true
      stop_all quiet
      exit 1
    fi
    sleep 0.2
  done
}

# --- start -----------------------------------------------------------------------------------------

# Icecast refuses to run as root: as root it runs as the package's own service user.
ice_user() {
  if [ "$(id -u)" -ne 0 ]; then
    id -un
  elif getent passwd icecast2 >/dev/null; then
    echo icecast2
  else
    echo nobody
  fi
}

check_traversable() {
  local user=$1 dir=$state
  [ "$(id -u)" -eq 0 ] || return 0
  while [ "$dir" != "/" ]; do
    dir=$(dirname "$dir")
    setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups /usr/bin/test -x "$dir" ||
      die "the Icecast user '$user' cannot enter $dir; choose RADIO_DEMO_STATE under a folder it can reach (e.g. /tmp)"
  done
}

new_password() { head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24; }

start_icecast() {
  local user uid gid
  user=$(ice_user)
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  check_traversable "$user"
  for p in "$ice_port" "$http_port"; do
    listening "$p" && die "port $p on 127.0.0.1 is taken by a program that is not ours; stop it or set RADIO_DEMO_*_PORT"
  done

  source_pw=$(new_password)
  admin_pw=$(new_password)
  (
    umask 077
    printf 'source %s\nadmin %s\n' "$source_pw" "$admin_pw" >"$state/passwords"
    printf 'user = "admin:%s"\n' "$admin_pw" >"$state/admin.curl"
    printf 'RADIO_TEST_ICECAST=%s\nRADIO_TEST_ICECAST_SOURCE_PASSWORD=%s\nRADIO_TEST_ICECAST_ADMIN_PASSWORD=%s\nRADIO_TEST_DIRECTORY=127.0.0.1:%s\n' \
      "$ice_host" "$source_pw" "$admin_pw" "$http_port" >"$state/env"
  )

  rm -rf "$state/web" "$state/icecast"
  mkdir -p "$state/web" "$state/icecast/log"
  cp "$demo/web/status.xsl" "$demo/web/style.css" "$state/web/"
  # Debian's stock pages stay reachable: the newer status layout at /status-new.xsl.
  if [ -d /usr/share/icecast2/web ]; then
    cp /usr/share/icecast2/web/status.xsl "$state/web/status-new.xsl"
    for f in status-json.xsl xml2json.xslt server_version.xsl; do
      [ -f "/usr/share/icecast2/web/$f" ] && cp "/usr/share/icecast2/web/$f" "$state/web/"
    done
  fi
  chmod -R a+rX "$state/web"
  (
    umask 077
    sed -e "s|@SOURCE_PASSWORD@|$source_pw|g" -e "s|@ADMIN_PASSWORD@|$admin_pw|g" \
      -e "s|@ICECAST_PORT@|$ice_port|g" -e "s|@STATE@|$state|g" \
      "$demo/icecast.xml.in" >"$state/icecast/icecast.xml"
  )
  chown -R "$uid:$gid" "$state/icecast"

  local cmd=(/usr/bin/icecast2 -c "$state/icecast/icecast.xml")
  if [ "$(id -u)" -eq 0 ]; then
    cmd=(setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "${cmd[@]}")
  fi
  launch icecast "$logs/icecast.log" "${cmd[@]}"
  wait_for "Icecast on $ice_host" "$logs/icecast.log" listening "$ice_port"
}

start_http() {
  launch http "$logs/http.log" "$py" "$demo/server.py" --port "$http_port" \
    --directory "$demo/directory" --pictures "$demo/pictures" --update "$update_dir" --icecast "$ice_host"
  wait_for "directory server on 127.0.0.1:$http_port" "$logs/http.log" listening "$http_port"
}

# ffmpeg's plain HTTP PUT rather than its icecast:// output, because only that lets the source
# announce its bit rate (Icecast passes Ice-Bitrate on to listeners as icy-br).
start_source() {
  local mount codec kbps tone city
  IFS='|' read -r mount codec kbps tone city <<<"$1"
  local enc=(-c:a libmp3lame -b:a "${kbps}k" -f mp3 -content_type audio/mpeg)
  [ "$codec" = aac ] && enc=(-c:a aac -b:a "${kbps}k" -f adts -content_type audio/aac)
  local headers
  headers=$(printf 'Ice-Name: Тавенское радио — %s\r\nIce-Description: Демо-поток: тон %s Гц\r\nIce-Genre: Поп\r\nIce-Bitrate: %s\r\nIce-Public: 0\r\nIce-Url: http://127.0.0.1:%s/\r\n' \
    "$city" "$tone" "$kbps" "$http_port")
  headers+=$'\n' # put back the line end that $(...) took
  launch "source-$mount" "$logs/source-$mount.log" /usr/bin/ffmpeg -hide_banner -nostdin -loglevel warning \
    -re -f lavfi -i "sine=frequency=$tone:sample_rate=44100" -ac 2 "${enc[@]}" \
    -method PUT -chunked_post 0 -send_expect_100 0 -auth_type basic -headers "$headers" \
    "http://source:$source_pw@$ice_host/$mount"
}

start_all() {
  if ! command -v ffmpeg >/dev/null || [ ! -x /usr/bin/icecast2 ] || [ ! -x "$py" ] || ! command -v curl >/dev/null; then
    die "missing programs: run scripts/install-deps.sh"
  fi
  mkdir -p "$state" "$run" "$logs"
  chmod 755 "$state"
  deadline=$((SECONDS + start_timeout))

  if ! alive icecast || [ ! -r "$state/passwords" ]; then
    # Without the server nothing else can stay: begin again, with fresh passwords.
    stop_all quiet
    mkdir -p "$run" "$logs"
    start_icecast
  fi
  source_pw=$(awk '$1 == "source" { print $2 }' "$state/passwords")

  alive http || start_http
  local s restarted=0
  for s in "${sources[@]}"; do
    alive "source-${s%%|*}" || { start_source "$s" && restarted=1; }
  done
  local m
  for m in "${mounts[@]}"; do
    wait_for "source of /$m" "$logs/source-$m.log" mount_connected "$m"
  done
  # A reconnected source starts without a title: begin a new round of titles at once.
  [ "$restarted" -eq 0 ] || halt titles
  alive titles || launch titles "$logs/titles.log" bash "$demo/titles.sh" "$ice_host" "$state/admin.curl" \
    "$title_interval" "${mounts[@]/#//}"

  for m in "${mounts[@]}"; do
    wait_for "title of /$m" "$logs/titles.log" mount_live "$m"
  done
  echo "demo network up: Icecast http://$ice_host/ (mounts: ${mounts[*]}), directory http://127.0.0.1:$http_port/radio/?radio=tavenskoe"
  echo "test settings: $state/env"
}

# --- stop and status -------------------------------------------------------------------------------

stop_all() {
  local n
  halt titles
  for n in "${mounts[@]}"; do halt "source-$n"; done
  halt icecast
  halt http
  rm -f "$state/env" "$state/passwords" "$state/admin.curl"
  [ "${1:-}" = quiet ] || echo "demo network stopped"
}

# A frozen source sends nothing; Icecast keeps the mount (its source time-out is 10 s) and its
# listeners hear whatever they have buffered.
stall_source() {
  local mount=${1:-} seconds=${2:-} pid
  [ -n "$mount" ] && [[ "$seconds" =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "usage: $0 stall MOUNT SECONDS"
  pid=$(pid_of "source-$mount") || die "no running source for /$mount"
  kill -STOP -- "-$pid"
  sleep "$seconds"
  kill -CONT -- "-$pid"
}

status_all() {
  local ok=0 n pid
  for n in icecast http "${mounts[@]/#/source-}" titles; do
    if pid=$(pid_of "$n"); then
      printf '%-22s running (pid %s)\n' "$n" "$pid"
    else
      printf '%-22s NOT running\n' "$n"
      ok=1
    fi
  done
  if listening "$ice_port"; then echo "icecast port $ice_port  listening"; else echo "icecast port $ice_port  NOT listening"; ok=1; fi
  if listening "$http_port"; then echo "http port $http_port     listening"; else echo "http port $http_port     NOT listening"; ok=1; fi
  if [ -r "$state/admin.curl" ]; then
    local live
    live=$(live_mounts)
    for n in "${mounts[@]}"; do
      if grep -qx -- "$n titled" <<<"$live"; then echo "mount /$n live"; else echo "mount /$n NOT live"; ok=1; fi
    done
  fi
  if [ -r "$state/passwords" ]; then
    awk '{ printf "%s password: %s\n", $1, $2 }' "$state/passwords"
    echo "test settings: $state/env"
  fi
  return $ok
}

case "${1:-}" in
  start) start_all ;;
  stop) stop_all ;;
  status) status_all ;;
  stall) stall_source "${2:-}" "${3:-}" ;;
  *)
    echo "usage: $0 start|stop|status|stall MOUNT SECONDS" >&2
    exit 2
    ;;
esac
