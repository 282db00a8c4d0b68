# shellcheck shell=bash disable=SC2034  # variables here are read by the scripts that source this
# Shell helpers for driving copies of the real program on the test desktop against the demo network.
# Sourced by tests/e2e/program_e2e_test.sh, bench/startup_bench.sh, bench/player_bench.sh and
# scripts/soak.sh. Needs DISPLAY and the demo network's settings (RADIO_TEST_ICECAST,
# RADIO_TEST_ICECAST_SOURCE_PASSWORD), which scripts/test.sh exports; outside it:
#   set -a; . /tmp/lumofm-demo-$(id -u)/env; set +a; eval "$(scripts/headless-desktop.sh start)"
#
# Every process started here is remembered by pid and ended by e2e_cleanup (call it from an EXIT trap).
# Every wait is bounded.

e2e_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e_root=$(cd "$e2e_lib_dir/../.." && pwd)
e2e_py=/usr/bin/python3
e2e_audio=$e2e_lib_dir/disk_audio.py
e2e_icecast=${RADIO_TEST_ICECAST:-}
e2e_pids=()
e2e_last_tone=
e2e_window=

# check NAME COMMAND...: one check of a test script, counted in pass or fail; a failure prints NAME.
pass=0
fail=0
check() {
  local name=$1
  shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}

# The common start of the benchmark and soak scripts: the environment checked, the program there, and a
# work folder ($work) removed, with everything started, when the script ends.
e2e_script_begin() {
  e2e_require_environment || exit 1
  [ -x "$1" ] || { echo "no program at $1" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'e2e_cleanup; rm -rf "$work"' EXIT
}

e2e_require_environment() {
  if [ -z "${DISPLAY:-}" ] || [ -z "$e2e_icecast" ] || [ -z "${RADIO_TEST_ICECAST_SOURCE_PASSWORD:-}" ]; then
    echo "needs DISPLAY and the demo network: run through scripts/test.sh, or" >&2
    echo "  set -a; . /tmp/lumofm-demo-\$(id -u)/env; set +a; eval \"\$(scripts/headless-desktop.sh start)\"" >&2
    return 1
  fi
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    e2e_runtime_dir=$XDG_RUNTIME_DIR
  elif [ ! -d "$XDG_RUNTIME_DIR" ]; then
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  fi
}

# Ends every process started through these helpers (TERM, then KILL after 3 s) and reaps it, then the
# desktop of e2e_own_desktop.
e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${e2e_pids[@]}"; do e2e_stop_pid "$pid"; done
  e2e_pids=()
  if [ -n "${e2e_desktop_display:-}" ]; then
    RADIO_DESKTOP_STATE=$e2e_desktop_state "$e2e_root/scripts/headless-desktop.sh" stop "$e2e_desktop_display" >/dev/null 2>&1
    e2e_desktop_display=
  fi
  [ -z "${e2e_runtime_dir:-}" ] || rm -rf "$e2e_runtime_dir"
}

# e2e_stop_pid PID: TERM, wait at most 3 s, then KILL; reaps it when it is our child.
e2e_stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

e2e_free_port() {
  "$e2e_py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# e2e_wait_port PORT [TENTHS]: until something listens on 127.0.0.1:PORT (default 10 s).
e2e_wait_port() {
  for _ in $(seq "${2:-100}"); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# --- sources and the status page -------------------------------------------------------------------

# e2e_start_source MOUNT FREQUENCY [LOG]: an MP3 tone source of our own on Icecast, so that dropping it
# disturbs nobody else. Its messages go to LOG (default none): ffmpeg names the address, password
# included, when it is stopped. Sets e2e_source_pid.
e2e_start_source() {
  local mount=$1 frequency=$2 log=${3:-/dev/null}
  /usr/bin/ffmpeg -hide_banner -nostdin -loglevel error -re -f lavfi \
    -i "sine=frequency=$frequency:sample_rate=44100" -ac 2 -c:a libmp3lame -b:a 128k \
    -content_type audio/mpeg -ice_name "E2E $frequency" -f mp3 \
    "icecast://source:$RADIO_TEST_ICECAST_SOURCE_PASSWORD@$e2e_icecast/$mount" </dev/null 2>>"$log" &
  e2e_source_pid=$!
  e2e_pids+=("$e2e_source_pid")
}

# e2e_source_log LOG: the last lines of a source's log with the password masked.
e2e_source_log() { tail -n 5 "$1" 2>/dev/null | sed 's|source:[^@]*@|source:***@|g'; }

# e2e_listeners MOUNT: the mount's current listeners from the server's JSON status, or "none" when the
# mount is not live.
e2e_listeners() {
  curl -sS --max-time 3 "http://$e2e_icecast/status-json.xsl" 2>/dev/null | "$e2e_py" -c '
import json, sys
mount = "/" + sys.argv[1]
try:
    sources = json.load(sys.stdin)["icestats"].get("source", [])
except (ValueError, KeyError):
    sources = []
if isinstance(sources, dict):
    sources = [sources]
for s in sources:
    if s.get("listenurl", "").endswith(mount):
        print(s.get("listeners", 0))
        break
else:
    print("none")
' "$1"
}

# e2e_wait_listeners MOUNT VALUE [TENTHS]: until the count (or "none") equals VALUE (default 10 s).
e2e_wait_listeners() {
  for _ in $(seq "${3:-100}"); do
    [ "$(e2e_listeners "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# --- directory -------------------------------------------------------------------------------------

# e2e_start_directory FOLDER: the demo's directory server on a free port, serving FOLDER/directory
# (KEY.json files written by the caller) and the demo's pictures; its update folder holds no control
# file, so the program's update check finds nothing. Sets e2e_directory_host.
e2e_start_directory() {
  local folder=$1 port=
  mkdir -p "$folder/directory" "$folder/pictures"
  cp "$e2e_root"/scripts/demo/pictures/*.png "$folder/pictures/"
  rm -f "$folder/directory.port"
  # The server binds a free port itself and names it: nothing can take it in between.
  "$e2e_py" "$e2e_root/scripts/demo/server.py" --port 0 --port-file "$folder/directory.port" \
    --directory "$folder/directory" --pictures "$folder/pictures" --update "$folder/pictures" \
    --icecast "$e2e_icecast" </dev/null >>"$folder/directory.log" 2>&1 &
  e2e_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$folder/directory.port" ] && { read -r port <"$folder/directory.port"; break; }
    sleep 0.1
  done
  [ -n "$port" ] || return 1
  e2e_directory_host=127.0.0.1:$port
}

# e2e_station URL CITY FREQ: one station of a directory file, with the demo's pictures.
e2e_station() {
  printf '{"url": "%s", "city": "%s", "freq": "%s", "ad_logo": "http://%s/pictures/logo-ulyanovsk.png", "ad_phone": "http://%s/pictures/phone-ulyanovsk.png"}' \
    "$1" "$2" "$3" "$e2e_directory_host" "$e2e_directory_host"
}

# e2e_write_directory FOLDER KEY STATION_JSON...
e2e_write_directory() {
  local folder=$1 key=$2 joined
  shift 2
  joined=$(IFS=,; echo "$*")
  printf '{"name": "Тавенское радио", "stations": [%s]}\n' "$joined" >"$folder/directory/$key.json"
}

# --- the program -----------------------------------------------------------------------------------

# e2e_install FOLDER PROGRAM [KEY]: a copy of PROGRAM as FOLDER/install/lumoFM.radio, with the audio
# library's modules that lie beside PROGRAM (the library and its decoders), url.dat holding KEY (no url.dat without KEY), and an empty
# settings home FOLDER/config.
e2e_install() {
  local folder=$1 program=$2
  mkdir -p "$folder/install" "$folder/config"
  cp "$program" "$folder/install/lumoFM.radio"
  cp "$(dirname "$program")/lumofm-audio.so" "$(dirname "$program")/lumofm-decoder.so" "$folder/install/"
  if [ $# -ge 3 ]; then printf '%s\r\n' "$3" >"$folder/install/url.dat"; else rm -f "$folder/install/url.dat"; fi
}

# e2e_launch FOLDER [ENV=VALUE...]: starts FOLDER/install/lumoFM.radio with its sound recorded to
# FOLDER/out.f32 and its standard error in FOLDER/err, servers pointed at our directory server.
# Sets e2e_program_pid and e2e_launch_time (epoch seconds just before the start).
e2e_launch() {
  local folder=$1
  shift
  e2e_env=("$@")
  : >"$folder/err"
  e2e_start_program "$folder" "$folder/install/lumoFM.radio"
  e2e_env=()
}

# e2e_start_recorder FOLDER: FOLDER/out.f32 anew, recording what the program's output plays through the
# pipe FOLDER/out.fifo, across the times the output closes its device while nothing plays (its state
# in FOLDER/out.state). One recorder per folder, kept for later starts there: a second reader of the
# pipe would take part of the sound.
e2e_start_recorder() {
  local folder=$1 pid
  if pid=$(cat "$folder/out.recorder" 2>/dev/null) && kill -0 "$pid" 2>/dev/null; then
    : >"$folder/out.f32"
    return 0
  fi
  rm -f "$folder/out.fifo" "$folder/out.f32" "$folder/out.state"
  mkfifo "$folder/out.fifo"
  "$e2e_py" "$e2e_audio" record "$folder/out.fifo" "$folder/out.f32" --state "$folder/out.state" \
    </dev/null >/dev/null 2>&1 &
  echo $! >"$folder/out.recorder"
  e2e_pids+=($!)
}

# e2e_start_program FOLDER PROGRAM [ARG...]: as e2e_launch, for any PROGRAM and with options after its
# name; extra ENV=VALUE settings come from the array e2e_env. The settings home is FOLDER/config;
# standard error is appended to FOLDER/err.
e2e_env=()
e2e_start_program() {
  local folder=$1 program=$2
  shift 2
  e2e_start_recorder "$folder"
  e2e_launch_time=$EPOCHREALTIME
  env XDG_CONFIG_HOME="$folder/config" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$folder/out.fifo" \
    RADIO_DIRECTORY_HOST="${e2e_directory_host:-127.0.0.1:1}" RADIO_UPDATE_HOST="${e2e_directory_host:-127.0.0.1:1}" \
    RADIO_STREAMING_HOST="$e2e_icecast" "${e2e_env[@]}" "$program" "$@" </dev/null 2>>"$folder/err" &
  e2e_program_pid=$!
  e2e_pids+=("$e2e_program_pid")
}

# e2e_private_display FOLDER: an X server of the caller's own on a display number it finds free itself,
# without window manager or tray; exports DISPLAY.
e2e_private_display() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$1/display" >/dev/null 2>&1 &
  e2e_pids+=($!)
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || return 1
  DISPLAY=:$(head -n1 "$1/display")
  export DISPLAY
}

# e2e_own_desktop FOLDER: a desktop of the caller's own, as the test command's (Xvfb on a display it
# finds free itself, window manager, compositor, tray host), its state in FOLDER; exports DISPLAY.
# e2e_cleanup stops it. A test on it needs no turn on the shared desktop.
e2e_own_desktop() {
  local exports
  exports=$(RADIO_DESKTOP_STATE=$1 "$e2e_root/scripts/headless-desktop.sh" start auto) || return 1
  eval "$exports"
  e2e_desktop_state=$1
  e2e_desktop_display=$DISPLAY
}

# e2e_visible_window PID TITLE: the first viewable window of process PID whose _NET_WM_NAME is TITLE
# (Qt leaves WM_NAME empty on boxes without a caption of their own).
e2e_visible_window() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$2\"" && { echo "$w"; return 0; }
  done
  return 1
}

# e2e_wait_window PID TITLE [TENTHS]: sets e2e_window once it is viewable (default 15 s).
e2e_wait_window() {
  for _ in $(seq "${3:-150}"); do
    e2e_window=$(e2e_visible_window "$1" "$2") && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

e2e_main_title="lumo.FM player"
e2e_box_title="lumoFM.radio"

# e2e_popup PID: the program's visible pop-up city list (an override-redirect window 266 pixels wide:
# the 250-pixel panel and its 8-pixel shadow margins).
e2e_popup() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q "Width: 266$" && { echo "$w"; return 0; }
  done
  return 1
}

# e2e_click WINDOW X Y: a left click at (X, Y) in the window's own coordinates. The window is raised
# first: another program's stay-on-top window on the same desktop may stand at the same place.
e2e_click() {
  timeout 2 xdotool windowraise "$1" 2>/dev/null
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# e2e_choose_station WINDOW PID INDEX: opens the pop-up with the selection arrow and clicks item
# INDEX (0-based) of the list. Items are 36 pixels high, starting below the 35-pixel header of the
# panel, which stands 8 pixels inside the pop-up window.
e2e_choose_station() {
  local main=$1 pid=$2 index=$3 popup=
  e2e_click "$main" 147 55
  for _ in $(seq 50); do popup=$(e2e_popup "$pid") && break; sleep 0.1; done
  [ -n "$popup" ] || return 1
  e2e_click "$popup" 133 $((8 + 35 + index * 36 + 18))
}

e2e_play_pause() { e2e_click "$1" 48 320; }
e2e_close() { e2e_click "$1" 278 18; }

# e2e_wait_exit PID [TENTHS]: the program's exit code once it ends (default 10 s); 124 after killing
# it when it did not end.
e2e_wait_exit() {
  for _ in $(seq "${2:-100}"); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 124
  fi
  wait "$1"
}

# --- sound and process figures ---------------------------------------------------------------------

# e2e_tone FILE [SECONDS [FROM_BYTE]]: "FREQUENCY RMS" of the last SECONDS (default 1) of recorded
# sound; with FROM_BYTE only sound recorded after it counts, and it fails until SECONDS of it are there.
e2e_tone() { "$e2e_py" "$e2e_audio" tone "$1" --seconds "${2:-1}" ${3:+--from-byte "$3"}; }

# e2e_mark FILE: the recording's size now, to call just before an action; the waits below then judge
# only what was recorded after it.
e2e_mark() { "$e2e_py" "$e2e_audio" size "$1"; }

# e2e_wait_tone FILE FREQUENCY [TENTHS [MARK]]: until the last second (after MARK, when given) carries
# FREQUENCY within 2 % at an audible level (default 15 s); leaves the last reading in e2e_last_tone and
# shows it on failure.
e2e_wait_tone() {
  local f r
  for _ in $(seq $(((${3:-150} + 4) / 5))); do
    if e2e_last_tone=$(e2e_tone "$1" 1 "${4:-}"); then
      read -r f r <<<"$e2e_last_tone"
      if awk -v f="$f" -v r="$r" -v want="$2" 'BEGIN { exit !(r > 0.01 && f > want * 0.98 && f < want * 1.02) }'; then
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "  last reading of the output: ${e2e_last_tone:-none} (Hz, RMS)" >&2
  return 1
}

# e2e_wait_silence FILE [TENTHS [MARK]]: until the last second (after MARK, when given) is silent, or
# what came after MARK is and the output has closed its device since
# (default 10 s).
e2e_wait_silence() {
  local f r
  for _ in $(seq $(((${2:-100} + 4) / 5))); do
    # An output that has closed its device plays nothing: what it played before counts.
    if e2e_last_tone=$("$e2e_py" "$e2e_audio" tone "$1" --seconds 1 ${3:+--from-byte "$3"} \
      --or-closed "${1%.f32}.state"); then
      read -r f r <<<"$e2e_last_tone"
      awk -v r="$r" 'BEGIN { exit !(r < 0.001) }' && return 0
    fi
    sleep 0.5
  done
  echo "  last reading of the output: ${e2e_last_tone:-none} (Hz, RMS)" >&2
  return 1
}

# e2e_wait_output_closed FOLDER [STATE [TENTHS]]: until the recorder of FOLDER (e2e_start_recorder) says
# the program's output has closed its device (default 15 s); with STATE ("closed 1"), that exact state.
e2e_wait_output_closed() {
  for _ in $(seq "${3:-150}"); do
    if [ -n "${2:-}" ]; then
      [ "$(cat "$1/out.state" 2>/dev/null)" = "$2" ] && return 0
    else
      grep -q '^closed' "$1/out.state" 2>/dev/null && return 0
    fi
    sleep 0.1
  done
  return 1
}

# e2e_thread_wakeups PID SECONDS: the times each thread of PID went to sleep and was woken over SECONDS
# (voluntary context switches), one "COUNT NAME TID" line per thread that lived throughout. Involuntary
# switches are left out: on a busy machine preemption adds them to any thread that runs at all.
e2e_thread_wakeups() {
  local before
  before=$(e2e_thread_switches "$1")
  sleep "$2"
  e2e_thread_switches "$1" | awk 'NR == FNR { before[$1] = $2; next } ($1 in before) {
      tid = $1; n = $2 - before[$1]; $1 = ""; $2 = ""; sub(/^ +/, ""); print n, $0, tid }' <(echo "$before") -
}

# e2e_thread_switches PID: "TID SLEEPS NAME" for each thread of PID.
e2e_thread_switches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v tid="${t##*/}" -v name="$(cat "$t/comm" 2>/dev/null)" \
      '/^voluntary_ctxt_switches:/ { n += $2 } END { print tid, n, name }' "$t/status" 2>/dev/null
  done
}

# Resident memory in KiB and CPU time in clock ticks (user + system, all threads) of a process.
e2e_rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
e2e_cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null; }
e2e_clock_ticks=$(getconf CLK_TCK)

# e2e_bench_begin PROGRAM MOUNT: for the benchmarks, a directory server of their own whose first station
# plays MOUNT of the demo network (a second station only so that start-up plays the first), and PROGRAM
# installed in $work/run with that directory's key.
e2e_bench_begin() {
  e2e_script_begin "$1"
  e2e_start_directory "$work/server" || { echo "directory server did not start" >&2; exit 1; }
  e2e_write_directory "$work/server" bench "$(e2e_station "http://$e2e_icecast/$2" "Первый" "100.0 FM")" \
    "$(e2e_station "http://$e2e_icecast/tavenskoe-hi" "Второй" "101.0 FM")"
  e2e_install "$work/run" "$1" bench
}
