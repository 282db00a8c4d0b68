#!/usr/bin/env bash
# Start-up time and resident memory of the real program, measured from outside: the time from the
# process start to its main window being mapped (polled through the X server), and VmRSS after a
# stretch of idling while it plays the first station and again after the pause picture stopped it.
# A benchmark that prints figures, not a test.
#
#   bench/startup_bench.sh [--runs N] [--idle S] [PROGRAM]
#     PROGRAM  the built program (default build/bin/lumoFM.radio)
#     --runs   start-ups to average (default 3)
#     --idle   seconds of idling before each memory reading (default 10)
# Needs the test desktop and the demo network (see tests/e2e/program_lib.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=3
idle=10
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --idle) idle=$2; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    *) program=$1; shift ;;
  esac
done
# shellcheck source=SCRIPTDIR/../tests/e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
e2e_script_begin "$program"
e2e_start_directory "$work/server" || { echo "directory server did not start" >&2; exit 1; }
ice="http://$e2e_icecast"
e2e_write_directory "$work/server" bench \
  "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")" "$(e2e_station "$ice/tavenskoe-aac" "Самара" "99.1 FM")"

# Polls as fast as one xdotool call allows (a few ms), so the figure is the mapping time plus that.
wait_mapped() {
  local deadline=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$deadline" ]; do
    xdotool search --all --onlyvisible --pid "$1" --name '^lumo\.FM player$' >/dev/null 2>&1 && return 0
    kill -0 "$1" 2>/dev/null || return 1
  done
  return 1
}

printf '%-4s %12s %16s %16s\n' run "window (ms)" "RSS playing (MiB)" "RSS stopped (MiB)"
sum_ms=0 sum_play=0 sum_stop=0 done_runs=0
for run in $(seq "$runs"); do
  dir=$work/run$run
  e2e_install "$dir" "$program" bench
  e2e_launch "$dir"
  pid=$e2e_program_pid
  if ! wait_mapped "$pid"; then
    echo "run $run: no main window; standard error: $(cat "$dir/err")" >&2
    e2e_stop_pid "$pid"
    continue
  fi
  mapped=$EPOCHREALTIME
  ms=$(awk -v a="$e2e_launch_time" -v b="$mapped" 'BEGIN { printf "%.0f", (b - a) * 1000 }')
  e2e_wait_window "$pid" "$e2e_main_title"
  e2e_wait_tone "$dir/out.f32" 440 || echo "run $run: the first station did not play" >&2
  sleep "$idle"
  rss_play=$(e2e_rss_kb "$pid")
  e2e_play_pause "$e2e_window"
  e2e_wait_silence "$dir/out.f32" || echo "run $run: still sound after the pause picture" >&2
  sleep "$idle"
  rss_stop=$(e2e_rss_kb "$pid")
  e2e_close "$e2e_window"
  e2e_wait_exit "$pid" || true
  awk -v r="$run" -v ms="$ms" -v p="$rss_play" -v s="$rss_stop" 'BEGIN { printf "%-4s %12s %16.1f %16.1f\n", r, ms, p / 1024, s / 1024 }'
  sum_ms=$((sum_ms + ms)) sum_play=$((sum_play + rss_play)) sum_stop=$((sum_stop + rss_stop))
  done_runs=$((done_runs + 1))
done
[ "$done_runs" -gt 0 ] || exit 1
awk -v n="$done_runs" -v ms="$sum_ms" -v p="$sum_play" -v s="$sum_stop" 'BEGIN {
  printf "mean %12.0f %16.1f %16.1f   (%d runs; RSS after %s s idle)\n", ms / n, p / n / 1024, s / n / 1024, n, "'"$idle"'" }'
