#!/usr/bin/env bash
# A long run of the real program on the test desktop: it plays a mount fed by a tone source of this
# script's own, whose song title changes every 20 s and which drops every --drop-every seconds and
# comes back after --down seconds. Every drop must end in playback again without a click: after each
# return the recorded output must carry the tone again. Prints resident memory and CPU at intervals and
# a summary at the end. Not a test.
#
#   scripts/soak.sh [--minutes N] [--drop-every S] [--down S] [--interval S] [PROGRAM]
#     PROGRAM       the built program (default build/bin/lumoFM.radio)
#     --minutes     length of the run (default 30)
#     --drop-every  seconds of playback between the return of the sound and the next drop (default 180)
#     --down        seconds the source stays away (default 8)
#     --interval    seconds between figure lines (default 30)
# Needs the test desktop and the demo network (see tests/e2e/program_lib.sh); the admin password of
# the demo's Icecast (RADIO_TEST_ICECAST_ADMIN_PASSWORD) for the titles.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=30
drop_every=180
down=8
interval=30
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=$2; shift 2 ;;
    --drop-every) drop_every=$2; shift 2 ;;
    --down) down=$2; shift 2 ;;
    --interval) interval=$2; shift 2 ;;
    -h | --help) sed -n '2,16p' "$0"; exit 0 ;;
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
e2e_launch "$dir"
pid=$e2e_program_pid
e2e_wait_window "$pid" "$e2e_main_title" || { echo "no main window: $(cat "$dir/err")" >&2; exit 1; }
e2e_wait_tone "$out" "$tone" || { echo "the soak station did not play" >&2; exit 1; }
set_title

# The output file grows by 352.8 KB/s; keep only its recent tail so a long run does not fill the disk.
trim_output() {
  local size
  size=$(stat -c %s "$out" 2>/dev/null || echo 0)
  [ "$size" -gt $((64 * 1024 * 1024)) ] && truncate -s 0 "$out"
}

start=$SECONDS
end=$((start + minutes * 60))
ticks_start=$(e2e_cpu_ticks "$pid")
rss_start=$(e2e_rss_kb "$pid")
rss_max=$rss_start
drops=0 recoveries=0 failures=0 recovery_total=0 recovery_max=0
next_drop=$((start + drop_every))
next_title=$((start + 20))
next_line=$start
last_ticks=$ticks_start
last_time=$EPOCHREALTIME
printf '%8s %10s %8s %6s %10s\n' "time (s)" "RSS (MiB)" "CPU (%)" drops recoveries
while [ "$SECONDS" -lt "$end" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "the program ended during the run: $(cat "$dir/err")" >&2; break; }
  now=$SECONDS
  if [ "$now" -ge "$next_line" ]; then
    ticks=$(e2e_cpu_ticks "$pid") rss=$(e2e_rss_kb "$pid") t=$EPOCHREALTIME
    [ "$rss" -gt "$rss_max" ] && rss_max=$rss
    awk -v s="$((now - start))" -v r="$rss" -v dt="$((ticks - last_ticks))" -v a="$last_time" -v b="$t" \
      -v hz="$e2e_clock_ticks" -v d="$drops" -v ok="$recoveries" 'BEGIN {
      printf "%8d %10.1f %8.2f %6d %10d\n", s, r / 1024, (b > a ? 100 * dt / hz / (b - a) : 0), d, ok }'
    last_ticks=$ticks last_time=$t
    next_line=$((next_line + interval))
    trim_output
  fi
  if [ "$now" -ge "$next_title" ]; then
    set_title
    next_title=$((now + 20))
  fi
  if [ "$now" -ge "$next_drop" ]; then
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
echo "boxes shown: $boxes"
if [ -n "$rss_end" ]; then
  e2e_close "$e2e_window"
  e2e_wait_exit "$pid"
  echo "exit code after the close picture: $?"
fi
[ "$failures" -eq 0 ] && [ "$drops" -eq "$recoveries" ] && [ -n "$rss_end" ]
