#!/usr/bin/env bash
# A long run of the real program on the test desktop: it plays a mount fed by a tone source of this
# script's own, whose song title changes every 20 s and which drops every --drop-every seconds and
# comes back after --down seconds. Every drop must end in playback again without a click: after each
# return the recorded output must carry the tone again. The sound goes to a private PulseAudio server
# with two null sinks, alpha and beta, the program's chosen device being beta; every --device-every
# seconds beta is removed (the sound must go on on alpha) and added again --device-down seconds later
# (the sound must come back to beta). The sinks' monitors are recorded with parec.
# After --warmup seconds it counts the program's file descriptors, threads and resident memory, again
# at the end, and prints a summary with pass or fail per criterion: every drop recovered, every device
# removal followed, resident memory growth after warm-up under 1 MiB, no descriptor or thread leak.
# The exit code is 0 when all pass. Not a test.
#
#   scripts/soak.sh [--minutes N] [--drop-every S] [--down S] [--device-every S] [--device-down S]
#                   [--warmup S] [--interval S] [PROGRAM]
#     PROGRAM         the built program (default build/bin/lumoFM.radio)
#     --minutes       length of the run after the first tone (default 60)
#     --drop-every    seconds of playback between the return of the sound and the next drop (default 120)
#     --down          seconds the source stays away (default 8)
#     --device-every  seconds between removals of the chosen device (default 600; 0: none, and the
#                     sound goes to SDL's disk driver instead of PulseAudio); the first one comes after
#                     60 s, inside the warm-up, so that the figures after it include no first-time costs
#     --device-down   seconds the chosen device stays away (default 20)
#     --warmup        seconds after the first tone before the starting figures are taken (default 180:
#                     one device removal and one drop happen in it)
#     --interval      seconds between figure lines (default 30)
# Needs the test desktop and the demo network (see tests/e2e/program_lib.sh), pulseaudio and parec
# (Debian pulseaudio, pulseaudio-utils); the admin password of the demo's Icecast
# (RADIO_TEST_ICECAST_ADMIN_PASSWORD) for the titles.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=60
drop_every=120
down=8
device_every=600
device_down=20
warmup=180
interval=30
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --drop-every) drop_every=$2; shift 2 ;;
    --down) down=$2; shift 2 ;;
    --device-every) device_every=$2; shift 2 ;;
    --device-down) device_down=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --interval) interval=$2; shift 2 ;;
    -h | --help) sed -n '2,29p' "$0"; exit 0 ;;
    *) program=$1; shift ;;
  esac
done
# shellcheck source=SCRIPTDIR/../tests/e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
e2e_script_begin "$program"
mount=soak-$$
tone=550
e2e_start_source "$mount" "$tone" "$work/source.log"
e2e_start_directory "$work/server" || { echo "directory server did not start" >&2; exit 1; }
ice="http://$e2e_icecast"
e2e_write_directory "$work/server" soak \
  "$(e2e_station "$ice/$mount" "Стойкость" "90.0 FM")" "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")"
if ! e2e_wait_listeners "$mount" 0; then
  echo "the soak source did not come up: $(e2e_source_log "$work/source.log")" >&2
  exit 1
fi

titles=("Кино - Группа крови" "Tom & Jerry - Rock; Roll" "O'Neil - Don't Stop" "Сплин - Выхода нет")
title_round=0
set_title() {
  [ -n "${RADIO_TEST_ICECAST_ADMIN_PASSWORD:-}" ] || return 0
  # The credentials go through a config on standard input, not the command line.
  printf 'user = "admin:%s"\n' "$RADIO_TEST_ICECAST_ADMIN_PASSWORD" |
    curl -fsS -o /dev/null --max-time 5 -K - -G "$ice/admin/metadata" --data-urlencode "mount=/$mount" \
      --data-urlencode mode=updinfo --data-urlencode charset=UTF-8 \
      --data-urlencode "song=${titles[$((title_round % ${#titles[@]}))]}" 2>/dev/null
  title_round=$((title_round + 1))
}

dir=$work/run
out=$dir/out.f32
e2e_install "$dir" "$program" soak
launch_env=()
if [ "$device_every" -gt 0 ]; then
  for tool in pulseaudio pactl parec; do
    command -v "$tool" >/dev/null || { echo "needs $tool (Debian pulseaudio, pulseaudio-utils)" >&2; exit 1; }
  done
  pulse=$work/pulse
  mkdir -p "$pulse"
  printf 'load-module module-native-protocol-unix auth-anonymous=1 socket=%s/native\n' "$pulse" >"$pulse/default.pa"
  export PULSE_SERVER=unix:$pulse/native PULSE_RUNTIME_PATH=$pulse PULSE_STATE_PATH=$pulse
  pulseaudio -n -F "$pulse/default.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --system=false --log-target=file:"$pulse/log" </dev/null >/dev/null 2>&1 &
  e2e_pids+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "the private PulseAudio server did not start" >&2; exit 1; }
  declare -A sink_module=() sink_recorder=()
  # sink_add NAME: a null sink described as NAME, and a recorder of its monitor into $work/NAME.f32.
  sink_add() {
    sink_module[$1]=$(pactl load-module module-null-sink sink_name="$1" sink_properties=device.description="$1")
    : >"$work/$1.f32"  # what it heard before it went away must not count now
    parec --raw --format=float32le --rate=44100 --channels=2 --latency-msec=50 -d "$1.monitor" \
      >>"$work/$1.f32" 2>/dev/null </dev/null &
    sink_recorder[$1]=$!
    e2e_pids+=($!)
  }
  # The recorder goes first: the server would move it to another monitor, into the same file.
  sink_remove() {
    e2e_stop_pid "${sink_recorder[$1]}"
    pactl unload-module "${sink_module[$1]}"
  }
  sink_add alpha
  sink_add beta
  pactl set-default-sink alpha
  # The chosen device is number 2, beta (SDL numbers the sinks in the server's order).
  # The settings store's key is the install folder's path, one level per folder, capitals marked "^".
  install_key=$(cd "$dir/install" && pwd -P | sed 's|^/||; s|\^|^^|g; s|[A-Z]|^&|g; s|/|\\|g')
  mkdir -p "$dir/config/lumofm"
  printf 'REGISTRY 1\n[%s\\radio.ini\\settings]\n"device"=sz:"2"\nEND\n' "$install_key" \
    >"$dir/config/lumofm/registry.ini"
  launch_env=(SDL_AUDIODRIVER=pulseaudio)
  out=$work/beta.f32
fi
e2e_launch "$dir" "${launch_env[@]}"
pid=$e2e_program_pid
e2e_wait_window "$pid" "$e2e_main_title" || { echo "no main window: $(cat "$dir/err")" >&2; exit 1; }
e2e_wait_tone "$out" "$tone" || { echo "the soak station did not play" >&2; exit 1; }
set_title

# The recordings grow by 352.8 KB/s; keep only their recent tail so a long run does not fill the disk
# (the writers append, so a cut file simply grows again from nothing).
trim_output() {
  local f size
  for f in "$out" "$work"/*.f32; do
    size=$(stat -c %s "$f" 2>/dev/null || echo 0)
    [ "$size" -gt $((64 * 1024 * 1024)) ] && truncate -s 0 "$f"
  done
}

# Descriptors and threads of the program, the least of five readings a second apart: a transfer or a
# worker that happens to run at one reading does not count as a leak.
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
thread_count() { find "/proc/$1/task" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }
least_of_five() {
  local least='' v
  for _ in 1 2 3 4 5; do
    v=$("$@")
    [ -z "$least" ] || [ "$v" -lt "$least" ] && least=$v
    sleep 1
  done
  echo "$least"
}

# One removal of the chosen device: the sound must move to alpha, and back to beta once it returns.
device_cycle() {
  local t0
  device_events=$((device_events + 1))
  t0=$EPOCHREALTIME
  sink_remove beta
  if e2e_wait_tone "$work/alpha.f32" "$tone" 100; then
    device_fallbacks=$((device_fallbacks + 1))
    echo "device removal $device_events: on alpha after $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s (includes the 1 s analysis window)"
  else
    echo "device removal $device_events: no tone on alpha" >&2
  fi
  sleep "$device_down"
  t0=$EPOCHREALTIME
  sink_add beta
  if e2e_wait_tone "$work/beta.f32" "$tone" 100 && e2e_wait_silence "$work/alpha.f32" 50; then
    device_returns=$((device_returns + 1))
    echo "device removal $device_events: back on beta after $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"
  else
    echo "device removal $device_events: the sound did not move back to beta alone" >&2
  fi
}

start=$SECONDS
end=$((start + minutes * 60))
ticks_start=$(e2e_cpu_ticks "$pid")
rss_start=$(e2e_rss_kb "$pid")
rss_max=$rss_start
base_at=$((start + warmup))
rss_base='' fd_base='' threads_base=''
drops=0 recoveries=0 failures=0 recovery_total=0 recovery_max=0
device_events=0 device_fallbacks=0 device_returns=0
next_drop=$((start + drop_every))
next_device=$((device_every > 0 ? start + (device_every < 60 ? device_every : 60) : end + 1))
next_title=$((start + 20))
next_line=$start
last_ticks=$ticks_start
last_time=$EPOCHREALTIME
printf '%8s %10s %8s %6s %10s %5s %8s\n' "time (s)" "RSS (MiB)" "CPU (%)" drops recoveries fds threads
while [ "$SECONDS" -lt "$end" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the program ended during the run: $(cat "$dir/err")" >&2; break; }
  now=$SECONDS
  if [ -z "$rss_base" ] && [ "$now" -ge "$base_at" ]; then
    fd_base=$(least_of_five fd_count "$pid")
    threads_base=$(least_of_five thread_count "$pid")
    rss_base=$(e2e_rss_kb "$pid")
    echo "after warm-up: RSS $((rss_base / 1024)) MiB, $fd_base descriptors, $threads_base threads"
  fi
  if [ "$now" -ge "$next_line" ]; then
    ticks=$(e2e_cpu_ticks "$pid") rss=$(e2e_rss_kb "$pid") t=$EPOCHREALTIME
    [ "$rss" -gt "$rss_max" ] && rss_max=$rss
    awk -v s="$((now - start))" -v r="$rss" -v dt="$((ticks - last_ticks))" -v a="$last_time" -v b="$t" \
      -v hz="$e2e_clock_ticks" -v d="$drops" -v ok="$recoveries" -v f="$(fd_count "$pid")" \
      -v th="$(thread_count "$pid")" 'BEGIN {
      printf "%8d %10.1f %8.2f %6d %10d %5d %8d\n", s, r / 1024, (b > a ? 100 * dt / hz / (b - a) : 0), d, ok, f, th }'
    last_ticks=$ticks last_time=$t
    next_line=$((next_line + interval))
    trim_output
  fi
  if [ "$now" -ge "$next_title" ]; then
    set_title
    next_title=$((now + 20))
  fi
  if [ "$now" -ge "$next_device" ]; then
    device_cycle
    next_device=$((SECONDS + device_every))
    # A drop due meanwhile waits for a few seconds of settled playback.
    [ "$next_drop" -lt $((SECONDS + 5)) ] && next_drop=$((SECONDS + 5))
  elif [ "$now" -ge "$next_drop" ]; then
    drops=$((drops + 1))
    e2e_stop_pid "$e2e_source_pid"
    e2e_wait_silence "$out" || echo "drop $drops: the output did not go silent" >&2
    sleep "$down"
    e2e_start_source "$mount" "$tone" "$work/source.log"
    back=$SECONDS
    if e2e_wait_tone "$out" "$tone" 300; then
      took=$((SECONDS - back))
      recoveries=$((recoveries + 1))
      recovery_total=$((recovery_total + took))
      [ "$took" -gt "$recovery_max" ] && recovery_max=$took
      set_title
    else
      failures=$((failures + 1))
      echo "drop $drops: no tone within 30 s of the source's return" >&2
    fi
    next_drop=$((SECONDS + drop_every))
  fi
  sleep 1
done

alive=0
kill -0 "$pid" 2>/dev/null && alive=1
fd_end='' threads_end=''
if [ "$alive" -eq 1 ]; then
  fd_end=$(least_of_five fd_count "$pid")
  threads_end=$(least_of_five thread_count "$pid")
fi
ticks_end=$(e2e_cpu_ticks "$pid")
rss_end=$(e2e_rss_kb "$pid")
[ -n "$rss_end" ] && [ "$rss_end" -gt "$rss_max" ] && rss_max=$rss_end
elapsed=$((SECONDS - start))
boxes=$(grep -c 'lumofm:' "$dir/err" 2>/dev/null)
echo "--- summary"
awk -v e="$elapsed" -v t="$((${ticks_end:-0} - ticks_start))" -v hz="$e2e_clock_ticks" -v r0="$rss_start" \
  -v r1="${rss_end:-0}" -v rm="$rss_max" 'BEGIN {
  printf "ran %d s; RSS start %.1f MiB, end %.1f MiB, max %.1f MiB; CPU %.2f %% of one core (%.1f s)\n",
    e, r0 / 1024, r1 / 1024, rm / 1024, (e > 0 ? 100 * t / hz / e : 0), t / hz }'
echo "drops $drops, recoveries $recoveries, failed recoveries $failures, recovery after the source's return: mean $((recoveries > 0 ? recovery_total / recoveries : 0)) s, max $recovery_max s"
echo "device removals $device_events: sound went on on the default output $device_fallbacks times, moved back $device_returns times"
echo "boxes shown: $boxes"

verdict=0
# criterion NAME HELD: one line of the verdict; HELD is 1 or 0.
criterion() {
  if [ "$2" -eq 1 ]; then echo "PASS  $1"; else echo "FAIL  $1"; verdict=1; fi
}
criterion "the program ran to the end" "$alive"
criterion "every drop recovered ($recoveries of $drops)" $((drops > 0 && failures == 0 && drops == recoveries))
if [ "$device_every" -gt 0 ]; then
  criterion "every device removal followed ($device_fallbacks and $device_returns of $device_events)" \
    $((device_events > 0 && device_events == device_fallbacks && device_events == device_returns))
fi
if [ -n "$rss_base" ] && [ -n "$rss_end" ] && [ -n "$fd_end" ]; then
  criterion "resident memory growth after warm-up under 1 MiB ($((rss_end - rss_base)) KiB)" $((rss_end - rss_base < 1024))
  criterion "no descriptor leak ($fd_base after warm-up, $fd_end at the end)" $((fd_end <= fd_base))
  criterion "no thread leak ($threads_base after warm-up, $threads_end at the end)" $((threads_end <= threads_base))
else
  criterion "figures taken after warm-up and at the end (--warmup longer than the run?)" 0
fi
criterion "no box shown ($boxes)" $((${boxes:-0} == 0))
if [ -n "$rss_end" ]; then
  e2e_close "$e2e_window"
  e2e_wait_exit "$pid"
  echo "exit code after the close picture: $?"
fi
exit "$verdict"
