#!/usr/bin/env bash
# First sound, CPU, wake-ups and memory of this player side by side with the media players that Debian
# packages: the command-line ones (ffplay with the format given, mpv, VLC, gst-play-1.0) and the two
# desktop radio players (Goodvibes, Strawberry), all against one Icecast of our own and all playing
# into one private PulseAudio server with a null sink. A benchmark that prints figures, not a test.
#
#   bench/peers_bench.sh [--rounds N] [--cpu-seconds S] [--paused-seconds S] [--fill-seconds S]
#                        [--before EARLIER] [PROGRAM]
#     PROGRAM           the built program (default build/bin/lumoFM.radio of this checkout)
#     --before          an earlier build of the program (its folder as built), measured beside it
#     --rounds          measured launches per player and stream (default 5), after one warm-up each
#     --cpu-seconds     length of the steady playing stretch per player and stream (default 60)
#     --paused-seconds  length of the paused stretch and of ours with its window hidden (default 20)
#     --fill-seconds    how long the sources run before the first launch (default 12: Icecast's 64 KiB
#                       burst then holds real audio even on the 64 kbit/s mount)
#
# What is measured, for every player the same way:
#   - first sound: from just before the launch to the first sample above 0.005 on the null sink's
#     monitor (bench/sink_watch.py, parec with 10 ms blocks), after checking that the sink was silent
#     for 0.3 s before; median of the rounds; players alternate launch by launch and their order turns
#     round by round; only one player plays at a time;
#   - ours also: the launch to its window shown (its RADIO_TRACE_START line);
#   - CPU: utime + stime of all the player's processes (all threads; ours with its window) over the
#     steady stretch, as a share of one core;
#   - wake-ups: context switches of all threads of the player's processes per second over the stretch
#     (perf stat -e context-switches when perf works here, which also counts threads born in the
#     stretch; else the sum of /proc/PID/task/*/status at both ends); the sound server's own over the
#     same stretch beside it;
#   - paused: the same wake-ups 3 s after a pause through the player's own interface (MPRIS for ours,
#     Goodvibes and Strawberry; mpv's JSON IPC), over --paused-seconds; ours also playing with its
#     window hidden through its hide picture;
#   - memory: Pss (shared pages divided among their users) summed over the player's processes and
#     their peak resident (VmHWM) summed likewise, at the end of the playing stretch.
# It installs the peers from Debian (apt-get) when they are missing, starts a demo network of its own
# on free ports with its own state folder, a session bus, a sound server and (without DISPLAY) a
# headless desktop of its own, gives every player its own home and settings folders under its work
# folder, and stops all of it at the end. About 45 minutes with the defaults.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=5
cpu_seconds=60
paused_seconds=20
fill_seconds=12
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cpu-seconds) cpu_seconds=$2; shift 2 ;;
    --paused-seconds) paused_seconds=$2; shift 2 ;;
    --fill-seconds) fill_seconds=$2; shift 2 ;;
    --before) before_program=$2; shift 2 ;;
    -h | --help) sed -n '2,35p' "$0"; exit 0 ;;
    *) program=$1; shift ;;
  esac
done
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
py=/usr/bin/python3
watch=$root/bench/sink_watch.py
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# --- the peers and the desktop's services, from Debian ------------------------------------------
packages=(ffmpeg mpv vlc-bin vlc-plugin-base gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-pulseaudio
  goodvibes strawberry pulseaudio pulseaudio-utils dbus-daemon dbus-bin dconf-service)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
apt_install() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" >/dev/null 2>&1
}
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if ! apt_install "${missing[@]}"; then
    "${sudo[@]}" apt-get update >/dev/null 2>&1
    apt_install "${missing[@]}" || { echo "could not install ${missing[*]}" >&2; exit 1; }
  fi
fi
# perf counts the switches of threads born inside a stretch too; without it /proc does.
installed linux-perf || apt_install linux-perf
use_perf=
if perf stat -x, -e context-switches -p $$ -o /dev/null -- sleep 0.1 >/dev/null 2>&1; then use_perf=1; fi

# --- our own demo network, display, bus and sound server -------------------------------------------
work=$(mktemp -d /tmp/peers-bench.XXXXXX)
chmod 755 "$work" # the Icecast user and the unprivileged VLC must reach into it
mkdir -p "$work/daemons" "$work/err" "$work/p"
export RADIO_DEMO_STATE=$work/demo
read -r RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT < <("$py" -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
export RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT
own_display=
stop_group() {
  local pid=$1
  kill -TERM -- "-$pid" 2>/dev/null
  for _ in $(seq 30); do pgrep -g "$pid" >/dev/null || return 0; sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null
  for _ in $(seq 20); do pgrep -g "$pid" >/dev/null || return 0; sleep 0.1; done
}
cleanup() {
  local f
  for f in "$work"/*.pid "$work"/daemons/*.pid; do [ -f "$f" ] && stop_group "$(cat "$f")"; done
  e2e_cleanup 2>/dev/null
  "$root/scripts/demo-network.sh" stop >/dev/null 2>&1
  [ -z "$own_display" ] || RADIO_DESKTOP_STATE=$work/desktop "$root/scripts/headless-desktop.sh" stop "$own_display" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$root/scripts/demo-network.sh" start >/dev/null || { echo "the demo network did not start" >&2; exit 1; }
set -a
# shellcheck disable=SC1091
. "$RADIO_DEMO_STATE/env"
set +a
if [ -z "${DISPLAY:-}" ]; then
  eval "$(RADIO_DESKTOP_STATE=$work/desktop "$root/scripts/headless-desktop.sh" start auto)" ||
    { echo "the headless desktop did not start" >&2; exit 1; }
  own_display=$DISPLAY
fi
export DISPLAY
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# The sound server: a null sink that plays in real time, reachable by any user of this machine.
mkdir -p "$work/pulse/home" "$work/pulse/runtime" "$work/pulse/state"
cat >"$work/pulse/bench.pa" <<EOF
load-module module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=bench rate=44100 channels=2
set-default-sink bench
EOF
setsid env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/pulse/home" XDG_CONFIG_HOME="$work/pulse/home" \
  PULSE_RUNTIME_PATH="$work/pulse/runtime" PULSE_STATE_PATH="$work/pulse/state" \
  pulseaudio --daemonize=no -n --exit-idle-time=-1 --system=false --use-pid-file=no -F "$work/pulse/bench.pa" \
  </dev/null >"$work/pulse/log" 2>&1 &
pulse_pid=$!
echo "$pulse_pid" >"$work/daemons/pulse.pid"
export PULSE_SERVER=unix:$work/pulse/native
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "the sound server did not start: $(tail -n 3 "$work/pulse/log")" >&2; exit 1; }
chmod 755 "$work/pulse"

# A session bus of the run's own, as a desktop session has; nothing is started on demand on it.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
setsid dbus-daemon --config-file="$root/tests/support/session-bus.conf" --address="$DBUS_SESSION_BUS_ADDRESS" \
  --nofork </dev/null >"$work/daemons/bus.log" 2>&1 &
echo $! >"$work/daemons/bus.pid"
bus_names() { dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames 2>/dev/null | awk -F'"' '/string/ { print $2 }'; }
for _ in $(seq 100); do bus_names >/dev/null && [ -S "$work/bus" ] && break; sleep 0.1; done
bus_names | grep -q org.freedesktop.DBus || { echo "the session bus did not start" >&2; exit 1; }

# --- the players' homes -----------------------------------------------------------------------------
players=(ours ffplay mpv vlc gst goodvibes strawberry)
[ -n "${before_program:-}" ] && players=(ours earlier "${players[@]:1}")
floor=ffmpeg
all=("${players[@]}" "$floor")
for player in "${all[@]}"; do mkdir -p "$work/p/$player"/{home,config,data,cache,run}; done
# Strawberry looks up covers and lyrics of every new title on the Internet; here nothing may leave
# the machine, so every provider is off (an unknown name enables none).
mkdir -p "$work/p/strawberry/config/strawberry"
printf '[Covers]\nproviders=none\n\n[Lyrics]\nproviders=none\n\n[MainWindow]\nsearch_for_cover_auto=false\n' \
  >"$work/p/strawberry/config/strawberry/strawberry.conf"
# VLC refuses to run as root.
vlc_user=()
if [ "$(id -u)" -eq 0 ]; then
  vlc_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  chown -R nobody:nogroup "$work/p/vlc"
fi
chmod 700 "$work/p/vlc/run"
# GSettings writes go through dconf's service, which a desktop starts on demand; our bus starts
# nothing, so it runs from the start, with Goodvibes's settings folder.
setsid env HOME="$work/p/goodvibes/home" XDG_CONFIG_HOME="$work/p/goodvibes/config" \
  XDG_RUNTIME_DIR="$work/p/goodvibes/run" /usr/libexec/dconf-service </dev/null >"$work/daemons/dconf.log" 2>&1 &
echo $! >"$work/daemons/dconf.pid"

# shellcheck source=SCRIPTDIR/../tests/e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
e2e_start_directory "$work/server" || { echo "directory server did not start" >&2; exit 1; }
ice=http://$RADIO_TEST_ICECAST

# stream name, mount, demuxer name for ffplay and ffmpeg
streams=("mp3-128|tavenskoe|mp3" "aac-64|tavenskoe-aac|aac" "mp3-320|tavenskoe-hq|mp3")
for s in "${streams[@]}"; do
  IFS='|' read -r name mount _ <<<"$s"
  # The measured mount first, so that start-up plays it; a second station only so that it does.
  e2e_write_directory "$work/server" "$name" \
    "$(e2e_station "$ice/$mount" "Первый" "100.0 FM")" "$(e2e_station "$ice/tavenskoe-hi" "Второй" "101.0 FM")"
  e2e_install "$work/ours-$name" "$program" "$name"
  if [ -n "${before_program:-}" ]; then
    # A build from before the decoders had a module of their own has none to copy.
    mkdir -p "$work/earlier-$name/install" "$work/earlier-$name/config"
    cp "$work/ours-$name/install/url.dat" "$work/earlier-$name/install/"
    cp "$before_program" "$(dirname "$before_program")/lumofm-audio.so" "$work/earlier-$name/install/"
    [ -f "$(dirname "$before_program")/lumofm-decoder.so" ] && cp "$(dirname "$before_program")/lumofm-decoder.so" "$work/earlier-$name/install/"
  fi
done
export BENCH_WORK=$work BENCH_DIRECTORY=$e2e_directory_host
export BENCH_VLC_USER="${vlc_user[*]}"

# launch PLAYER STREAM URL FORMAT: starts the player in a session of its own, as its users start a
# station; leaves its pid in $BENCH_WORK/PLAYER.pid. The watcher's command, so it returns at once.
cat >"$work/launch.sh" <<'EOF'
#!/usr/bin/env bash
player=$1 name=$2 url=$3 format=$4
work=$BENCH_WORK
h=$work/p/$player
err=$work/err/$player-$name.err
home=(HOME="$h/home" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data" XDG_CACHE_HOME="$h/cache")
case $player in
  ours)
    cd "$work/ours-$name" || exit 1
    setsid env "${home[@]}" XDG_CONFIG_HOME="$work/ours-$name/config" SDL_AUDIODRIVER=pulseaudio RADIO_TRACE_START=1 \
      RADIO_DIRECTORY_HOST="$BENCH_DIRECTORY" RADIO_UPDATE_HOST="$BENCH_DIRECTORY" RADIO_STREAMING_HOST=127.0.0.1 \
      "$work/ours-$name/install/lumoFM.radio" </dev/null >/dev/null 2>"$err" &
    ;;
  earlier)
    cd "$work/earlier-$name" || exit 1
    setsid env "${home[@]}" XDG_CONFIG_HOME="$work/earlier-$name/config" SDL_AUDIODRIVER=pulseaudio \
      RADIO_DIRECTORY_HOST="$BENCH_DIRECTORY" RADIO_UPDATE_HOST="$BENCH_DIRECTORY" RADIO_STREAMING_HOST=127.0.0.1 \
      "$work/earlier-$name/install/lumoFM.radio" </dev/null >/dev/null 2>"$err" &
    ;;
  ffplay)
    setsid env "${home[@]}" SDL_AUDIODRIVER=pulseaudio ffplay -nodisp -loglevel error -f "$format" "$url" \
      </dev/null >/dev/null 2>"$err" &
    ;;
  mpv)
    setsid env "${home[@]}" mpv --no-config --no-video --really-quiet --ao=pulse --input-ipc-server="$h/run/ipc" "$url" \
      </dev/null >/dev/null 2>"$err" &
    ;;
  vlc)
    # shellcheck disable=SC2086
    setsid $BENCH_VLC_USER env "${home[@]}" XDG_RUNTIME_DIR="$h/run" vlc -I dummy --no-video -q --aout pulse "$url" \
      </dev/null >/dev/null 2>"$err" &
    ;;
  gst)
    setsid env "${home[@]}" gst-play-1.0 --no-interactive -q --audiosink pulsesink "$url" </dev/null >/dev/null 2>"$err" &
    ;;
  goodvibes)
    setsid env "${home[@]}" XDG_RUNTIME_DIR="$h/run" goodvibes "$url" </dev/null >/dev/null 2>"$err" &
    ;;
  strawberry)
    setsid env "${home[@]}" XDG_RUNTIME_DIR="$h/run" strawberry --load --play "$url" </dev/null >/dev/null 2>"$err" &
    ;;
  ffmpeg)
    setsid env "${home[@]}" ffmpeg -nostdin -loglevel error -f "$format" -i "$url" -f pulse floor \
      </dev/null >/dev/null 2>"$err" &
    ;;
esac
echo $! >"$work/$player.pid"
EOF
chmod +x "$work/launch.sh"

# The player's processes: its session (the launch gives each player one).
player_pids() { pgrep -s "$1" | paste -sd, -; }
sink_inputs() { pactl list short sink-inputs 2>/dev/null | wc -l; }

stop_player() {
  local pid
  pid=$(cat "$work/$1.pid" 2>/dev/null) || return 0
  stop_group "$pid"
  rm -f "$work/$1.pid"
  # Only one player plays at a time: the next launch waits until this one's stream has left the sink.
  for _ in $(seq 50); do [ "$(sink_inputs)" -eq 0 ] && return 0; sleep 0.1; done
  echo "a stream is still on the sink after stopping $1" >&2
}

# first_sound PLAYER STREAM_SPEC: seconds from launch to the first audible sample ("" on time-out);
# leaves the player running and, for ours, its launch-to-window time in $window_s.
first_sound() {
  local player=$1 name mount format figures t0 t1 shown
  IFS='|' read -r name mount format <<<"$2"
  window_s=
  if ! figures=$("$py" "$watch" first-sound --timeout 20 "$work/launch.sh" "$player" "$name" "$ice/$mount" "$format" \
    2>"$work/watch.err"); then
    echo "$player on $name: no first sound: $(cat "$work/watch.err") $(head -c 300 "$work/err/$player-$name.err" 2>/dev/null)" >&2
    echo ""
    return
  fi
  read -r t0 t1 _ <<<"$figures"
  if [ "$player" = ours ]; then
    shown=$(awk '$1 == "trace" && $3 == "window-shown" { print $2; exit }' "$work/err/ours-$name.err")
    [ -z "$shown" ] || window_s=$(awk -v a="$t0" -v b="$shown" 'BEGIN { printf "%.3f", b - a }')
    echo "$window_s" >"$work/window"
    # Every step of its start, in ms after the launch, for the timeline at the end.
    awk -v a="$t0" -v b="$t1" '$1 == "trace" { printf "%s %.0f\n", $3, 1000 * ($2 - a) }
      END { printf "first-sound %.0f\n", 1000 * (b - a) }' "$work/err/ours-$name.err" >"$work/trace"
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ticks_per_s=$(getconf CLK_TCK)
# Sums over a comma-separated list of pids: CPU ticks (all threads) and context switches of the
# threads alive now.
cpu_ticks() {
  local p n=0
  for p in ${1//,/ }; do n=$((n + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat" 2>/dev/null || echo 0))); done
  echo "$n"
}
switches() {
  local p
  for p in ${1//,/ }; do cat /proc/"$p"/task/*/status 2>/dev/null; done | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# stretch PID SECONDS: CPU % of one core, wake-ups per second, wake-ups of the sound server per
# second over SECONDS, in st_cpu, st_wake, st_server (st_wake_proc: the /proc count of the same).
stretch() {
  local pids c0 c1 w0 w1 s0 s1 a b
  pids=$(player_pids "$1")
  c0=$(cpu_ticks "$pids") w0=$(switches "$pids") s0=$(switches "$pulse_pid") a=$EPOCHREALTIME
  if [ -n "$use_perf" ]; then
    perf stat -x, -e context-switches -p "$pids" -o "$work/perf.txt" -- sleep "$2" >/dev/null 2>&1
  else
    sleep "$2"
  fi
  c1=$(cpu_ticks "$pids") w1=$(switches "$pids") s1=$(switches "$pulse_pid") b=$EPOCHREALTIME
  st_cpu=$(awk -v t=$((c1 - c0)) -v hz="$ticks_per_s" -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }')
  st_wake_proc=$(awk -v n=$((w1 - w0)) -v a="$a" -v b="$b" 'BEGIN { printf "%.0f", n / (b - a) }')
  st_server=$(awk -v n=$((s1 - s0)) -v a="$a" -v b="$b" 'BEGIN { printf "%.0f", n / (b - a) }')
  st_wake=$st_wake_proc
  if [ -n "$use_perf" ]; then
    # "<not counted>" when no thread ran at all in the stretch.
    st_wake=$(awk -F, -v s="$2" '$3 ~ /^context-switches/ { n = ($1 ~ /^[0-9]+$/) ? $1 : 0; printf "%.0f", n / s }' "$work/perf.txt")
  fi
}

# mpris_name PID: the MPRIS name the player's processes own on our bus (waits up to 10 s).
mpris_name() {
  local n owner
  for _ in $(seq 100); do
    for n in $(bus_names | grep '^org\.mpris\.MediaPlayer2\.'); do
      owner=$(dbus-send --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
        "string:$n" 2>/dev/null | awk '/uint32/ { print $2 }')
      [ -n "$owner" ] && pgrep -s "$1" | grep -qx "$owner" && { echo "$n"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
mpris() { dbus-send --print-reply --dest="$1" /org/mpris/MediaPlayer2 "org.mpris.MediaPlayer2.Player.$2" >/dev/null; }
mpris_status() {
  dbus-send --print-reply --dest="$1" /org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get \
    string:org.mpris.MediaPlayer2.Player string:PlaybackStatus 2>/dev/null | awk -F'"' '/variant/ { print $2 }'
}
mpv_pause() {
  "$py" -c 'import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
s.sendall(b"{\"command\": [\"set_property\", \"pause\", true]}\n"); s.recv(4096)' "$work/p/mpv/run/ipc"
}

# pause PLAYER PID: pauses it through its own interface; prints what it then reports; fails for a
# player that cannot be paused from outside here.
pause_player() {
  local name
  case $1 in
    ours | earlier | goodvibes | strawberry)
      name=$(mpris_name "$2") || { echo "no MPRIS name"; return 1; }
      mpris "$name" Pause || return 1
      sleep 0.5
      echo "MPRIS Pause: $(mpris_status "$name")"
      ;;
    mpv) mpv_pause && echo "IPC pause" ;;
    *) return 1 ;;
  esac
}

echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(uname -sr), $(. /etc/os-release && echo "$PRETTY_NAME")"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); program: $program"
echo "versions: ffplay $(ffplay -version 2>/dev/null | awk 'NR==1 { print $3 }'), mpv $(mpv --version 2>/dev/null | awk 'NR==1 { print $2 }'), VLC $(dpkg-query -W -f='${Version}' vlc-bin), gst-play $(gst-play-1.0 --version 2>/dev/null | awk '/GStreamer/ { print $2 }'), Goodvibes $(dpkg-query -W -f='${Version}' goodvibes), Strawberry $(dpkg-query -W -f='${Version}' strawberry), PulseAudio $(dpkg-query -W -f='${Version}' pulseaudio), Icecast $(dpkg-query -W -f='${Version}' icecast2)"
echo "wake-ups counted by: $([ -n "$use_perf" ] && echo "perf stat -e context-switches" || echo "/proc/PID/task/*/status (perf does not work here)")"
echo "silence check: loudest sample with nothing playing, over 1 s: $("$py" "$watch" peak --seconds 1)"
echo "letting the sources fill Icecast's burst for $fill_seconds s"
sleep "$fill_seconds"

declare -A times windows
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 0 "$rounds"); do
  # Round 0 is the warm-up. The order turns by one each round.
  order=("${all[@]:$((round % ${#all[@]}))}" "${all[@]:0:$((round % ${#all[@]}))}")
  for s in "${streams[@]}"; do
    name=${s%%|*}
    for player in "${order[@]}"; do
      t=$(first_sound "$player" "$s")
      stop_player "$player"
      [ "$round" -eq 0 ] && continue
      times[$player,$name]+="$t "
      if [ "$player" = ours ]; then
        windows[$name]+="$(cat "$work/window" 2>/dev/null) "
        sed "s/^/$name /" "$work/trace" >>"$work/timeline" 2>/dev/null
      fi
    done
  done
  [ "$round" -eq 0 ] && echo "warm-up done" || echo "round $round: load $(cut -d' ' -f1-3 /proc/loadavg)"
done

# Steady playing on every stream: CPU, wake-ups and memory; then paused, and ours hidden.
declare -A cpu wake wake_proc server hwm pss paused paused_note hidden hidden_wake
for s in "${streams[@]}"; do
  name=${s%%|*}
  for player in "${all[@]}"; do
    t=$(first_sound "$player" "$s")
    pid=$(cat "$work/$player.pid" 2>/dev/null)
    if [ -z "$t" ] || [ -z "$pid" ]; then stop_player "$player"; continue; fi
    sleep 3
    stretch "$pid" "$cpu_seconds"
    cpu[$player,$name]=$st_cpu wake[$player,$name]=$st_wake wake_proc[$player,$name]=$st_wake_proc server[$player,$name]=$st_server
    pids=$(player_pids "$pid")
    hwm[$player,$name]=$(for p in ${pids//,/ }; do cat "/proc/$p/status"; done 2>/dev/null | awk '/^VmHWM:/ { n += $2 } END { printf "%.0f", n / 1024 }')
    pss[$player,$name]=$(for p in ${pids//,/ }; do cat "/proc/$p/smaps_rollup"; done 2>/dev/null | awk '/^Pss:/ { n += $2 } END { printf "%.0f", n / 1024 }')
    if [ "$player" = ours ] && [ "$name" = mp3-128 ]; then
      # What our private memory is made of, by mapping, largest first: dirty pages (written by us:
      # heap, stacks, relocated data) and clean ones (library code and data that no other process
      # on the machine maps, so they count as ours alone).
      awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); sub(/.*\//, "", name) }
           /^Private_Dirty:/ { dirty[name] += $2 } /^Private_Clean:/ { clean[name] += $2 }
           END { for (n in dirty) if (dirty[n] + clean[n] >= 256)
                   printf "%8.1f MiB  (dirty %5.1f, clean %5.1f)  %s\n", (dirty[n] + clean[n]) / 1024, dirty[n] / 1024, clean[n] / 1024, n }' \
        "/proc/$pid/smaps" | sort -rn | head -14 >"$work/private.txt"
      private_total=$(awk '/^Private_Dirty:/ { d += $2 } /^Private_Clean:/ { c += $2 } END { printf "%.1f (dirty %.1f, clean %.1f)", (d + c) / 1024, d / 1024, c / 1024 }' "/proc/$pid/smaps_rollup")
      rss_ours=$(awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$pid/status")
    fi
    if note=$(pause_player "$player" "$pid"); then
      sleep 3
      stretch "$pid" "$paused_seconds"
      paused[$player,$name]=$st_wake
      paused_note[$player,$name]="$note; CPU $st_cpu %, sound server $st_server/s, loudest sample after: $("$py" "$watch" peak --seconds 1)"
    fi
    if [ "$player" = ours ]; then
      # Playing again, then the window hidden with its hide picture, as a listener leaves it in the tray.
      mpris "$(mpris_name "$pid")" Play
      "$py" "$watch" first-sound --quiet 0 --timeout 10 >/dev/null || echo "ours on $name: no sound after Play" >&2
      if window=$(e2e_visible_window "$pid" "$e2e_main_title"); then
        e2e_click "$window" 251 18
        for _ in $(seq 30); do e2e_visible_window "$pid" "$e2e_main_title" >/dev/null || break; sleep 0.1; done
        if e2e_visible_window "$pid" "$e2e_main_title" >/dev/null; then
          echo "ours on $name: the window did not hide" >&2
        else
          sleep 3
          stretch "$pid" "$paused_seconds"
          hidden[$name]="$st_wake/s, CPU $st_cpu %, sound server $st_server/s"
          hidden_wake[$name]=$st_wake
        fi
      else
        echo "ours on $name: no window to hide" >&2
      fi
    fi
    stop_player "$player"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

label() {
  case $1 in
    ours) echo "this player" ;;
    earlier) echo "this player, earlier build" ;;
    ffplay) echo "ffplay (format given)" ;;
    mpv) echo "mpv" ;;
    vlc) echo "VLC" ;;
    gst) echo "gst-play-1.0" ;;
    goodvibes) echo "Goodvibes" ;;
    strawberry) echo "Strawberry" ;;
    ffmpeg) echo "floor: ffmpeg to the sink" ;;
  esac
}
stream_label() {
  case $1 in
    mp3-128) echo "MP3 128k" ;;
    aac-64) echo "AAC 64k" ;;
    mp3-320) echo "MP3 320k" ;;
  esac
}
declare -A med
echo
echo "Per player and stream: first sound (median of $rounds launches, s), window shown (ours, median, s), CPU while"
echo "playing (% of one core, over $cpu_seconds s), wake-ups/s of all its threads playing, paused ($paused_seconds s, 3 s after"
echo "the pause) and with the window hidden (ours), the sound server's wake-ups/s while it plays, Pss and VmHWM (MiB)"
fmt='| %-25s | %-8s | %7s | %8s | %5s | %7s | %7s | %7s | %8s | %5s | %5s |\n'
# shellcheck disable=SC2059
printf "$fmt" player stream "first s" "window s" "CPU %" "wake/s" "paused" "hidden" "server/s" "Pss" "VmHWM"
# shellcheck disable=SC2059
printf "$fmt" "" "" "" "" "" "" "" "" "" "" "" | sed 's/ /-/g'
for player in "$floor" "${players[@]}"; do
  for s in "${streams[@]}"; do
    name=${s%%|*}
    med[$player,$name]=$(median <<<"${times[$player,$name]:-}")
    w=-
    [ "$player" = ours ] && w=$(median <<<"${windows[$name]:-}")
    h=-
    [ "$player" = ours ] && h=${hidden_wake[$name]:--}
    # shellcheck disable=SC2059
    printf "$fmt" "$(label "$player")" "$(stream_label "$name")" "${med[$player,$name]}" "$w" "${cpu[$player,$name]:--}" \
      "${wake[$player,$name]:--}" "${paused[$player,$name]:--}" "$h" "${server[$player,$name]:--}" \
      "${pss[$player,$name]:--}" "${hwm[$player,$name]:--}"
  done
done
echo
echo "all first-sound times (s), and ours to the window shown:"
for player in "$floor" "${players[@]}"; do
  for s in "${streams[@]}"; do
    name=${s%%|*}
    printf '  %-10s %-8s %s\n' "$player" "$name" "${times[$player,$name]:-}"
  done
done
for s in "${streams[@]}"; do printf '  %-10s %-8s %s\n' window "${s%%|*}" "${windows[${s%%|*}]:-}"; done
echo
echo "wake-ups/s playing, counted from /proc at both ends (threads that ended inside the stretch missed):"
for player in "$floor" "${players[@]}"; do
  line=
  for s in "${streams[@]}"; do line+="${wake_proc[$player,${s%%|*}]:--} "; done
  printf '  %-10s %s\n' "$player" "$line"
done
echo
echo "paused and hidden:"
for player in "${players[@]}"; do
  for s in "${streams[@]}"; do
    name=${s%%|*}
    [ -n "${paused_note[$player,$name]:-}" ] && printf '  %-10s %-8s paused %s/s (%s)\n' "$player" "$name" "${paused[$player,$name]}" "${paused_note[$player,$name]}"
  done
done
for s in "${streams[@]}"; do printf '  %-10s %-8s hidden, playing: %s\n' ours "${s%%|*}" "${hidden[${s%%|*}]:--}"; done
echo
echo "ours / best peer (first sound; peers: ffplay, mpv, VLC, gst-play, Goodvibes, Strawberry):"
for s in "${streams[@]}"; do
  name=${s%%|*}
  best="" best_player=""
  for player in ffplay mpv vlc gst goodvibes strawberry; do
    v=${med[$player,$name]}
    [ "$v" = "-" ] && continue
    if [ -z "$best" ] || awk -v a="$v" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$v best_player=$player; fi
  done
  awk -v o="${med[ours,$name]}" -v b="$best" -v n="$name" -v p="$(label "$best_player")" \
    'BEGIN { if (o == "-" || b == "") printf "  %-8s -\n", n; else printf "  %-8s %.2f (%s s vs %s s, %s)\n", n, o / b, o, b, p }'
done
echo
echo "this player's start into the sound server, median ms after the launch (MP3 128k, AAC 64k, MP3 320k):"
awk '{ k = $2; if (!(k in seen)) { seen[k] = ++n; order[n] = k } } END { for (i = 1; i <= n; i++) print order[i] }' \
  "$work/timeline" 2>/dev/null | while read -r point; do
  line=
  for s in "${streams[@]}"; do
    line+="$(awk -v n="${s%%|*}" -v p="$point" '$1 == n && $2 == p { printf "%s ", $3 }' "$work/timeline" | median | sed 's/\.00$//') "
  done
  printf '  %-24s %s\n' "$point" "$line"
done
echo
echo "this player on MP3 128k: VmRSS ${rss_ours:-?} MiB, private ${private_total:-?} MiB; private pages by mapping:"
cat "$work/private.txt" 2>/dev/null
