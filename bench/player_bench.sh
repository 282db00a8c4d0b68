#!/usr/bin/env bash
# Playback figures of the real program, measured from outside:
#   - the time from a click on the play picture to the first audible sample in the sound output
#     (SDL's disk driver writes in real time; the file's growth is watched every 2 ms), both as wall
#     time and as the length of the output written in between;
#   - CPU used by the whole program (utime + stime of all threads) from the click to that sample
#     (pre-buffering), and during a stretch of steady playback.
# A benchmark that prints figures, not a test.
#
#   bench/player_bench.sh [--clicks N] [--play-seconds S] [--mount M] [--tone HZ] [PROGRAM]
#     PROGRAM         the built program (default build/bin/lumoFM.radio)
#     --clicks        stop/play cycles to average (default 5)
#     --play-seconds  length of the steady playback measurement (default 60)
#     --mount, --tone the demo mount to play and its tone (default tavenskoe, 440; tavenskoe-aac is 660)
# Needs the test desktop and the demo network (see tests/e2e/program_lib.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
clicks=5
play_seconds=60
mount=tavenskoe
tone=440
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --clicks) clicks=$2; shift 2 ;;
    --play-seconds) play_seconds=$2; shift 2 ;;
    --mount) mount=$2; shift 2 ;;
    --tone) tone=$2; shift 2 ;;
    -h | --help) sed -n '2,15p' "$0"; exit 0 ;;
    *) program=$1; shift ;;
  esac
done
# shellcheck source=SCRIPTDIR/../tests/e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
e2e_bench_begin "$program" "$mount"
dir=$work/run
out=$dir/out.f32
e2e_launch "$dir"
pid=$e2e_program_pid
e2e_wait_window "$pid" "$e2e_main_title" || { echo "no main window: $(cat "$dir/err")" >&2; exit 1; }
win=$e2e_window
e2e_wait_tone "$out" "$tone" || { echo "the station did not play" >&2; exit 1; }
echo "program pid $pid playing /$mount; clock ticks per second: $e2e_clock_ticks"

printf '%-6s %14s %12s %10s %10s\n' click "to sound (ms)" "output (ms)" "CPU (ms)" "CPU (%)"
n=0 sum_wall=0 sum_audio=0 sum_cpu_ticks=0
for i in $(seq "$clicks"); do
  e2e_play_pause "$win"
  e2e_wait_silence "$out" || { echo "click $i: the pause picture did not stop the sound" >&2; continue; }
  sleep 1
  # Starts the watch, then clicks: the start time and CPU reading are taken just before the click.
  timeout 2 xdotool windowraise "$win" 2>/dev/null
  if ! figures=$("$e2e_py" "$e2e_audio" watch "$out" --pid "$pid" --timeout 20 \
    --then xdotool mousemove --window "$win" 48 320 click 1); then
    echo "click $i: no sound within 20 s" >&2
    continue
  fi
  read -r t0 t1 b0 b1 c0 c1 <<<"$figures"
  row=$(awk -v t0="$t0" -v t1="$t1" -v b0="$b0" -v b1="$b1" -v c0="$c0" -v c1="$c1" -v hz="$e2e_clock_ticks" 'BEGIN {
    wall = (t1 - t0) * 1000; audio = (b1 - b0) / 8 / 44100 * 1000; cpu = (c1 - c0) / hz * 1000
    printf "%.1f %.1f %.0f %.1f", wall, audio, cpu, (wall > 0 ? 100 * cpu / wall : 0) }')
  read -r wall audio cpu_ms cpu_pct <<<"$row"
  printf '%-6s %14s %12s %10s %10s\n' "$i" "$wall" "$audio" "$cpu_ms" "$cpu_pct"
  n=$((n + 1))
  sum_wall=$(awk -v a="$sum_wall" -v b="$wall" 'BEGIN { print a + b }')
  sum_audio=$(awk -v a="$sum_audio" -v b="$audio" 'BEGIN { print a + b }')
  sum_cpu_ticks=$((sum_cpu_ticks + c1 - c0))
  e2e_wait_tone "$out" "$tone" || echo "click $i: sound came but not the tone" >&2
done
if [ "$n" -gt 0 ]; then
  awk -v n="$n" -v w="$sum_wall" -v a="$sum_audio" -v t="$sum_cpu_ticks" -v hz="$e2e_clock_ticks" 'BEGIN {
    cpu = t / hz * 1000
    printf "mean   %14.1f %12.1f %10.0f %10.1f   (%d clicks; CPU in clock ticks of %.0f ms)\n",
      w / n, a / n, cpu / n, 100 * cpu / w, n, 1000 / hz }'
fi

# Steady playback: CPU of the whole program over the stretch, and its resident memory.
ticks0=$(e2e_cpu_ticks "$pid")
start=$EPOCHREALTIME
sleep "$play_seconds"
ticks1=$(e2e_cpu_ticks "$pid")
end=$EPOCHREALTIME
e2e_wait_tone "$out" "$tone" 10 || echo "the tone was not there at the end of the playback stretch" >&2
awk -v t="$((ticks1 - ticks0))" -v hz="$e2e_clock_ticks" -v a="$start" -v b="$end" -v rss="$(e2e_rss_kb "$pid")" 'BEGIN {
  printf "playback: CPU %.2f %% of one core over %.0f s (%.2f s CPU), RSS %.1f MiB\n", 100 * t / hz / (b - a), b - a, t / hz, rss / 1024 }'
e2e_close "$win"
e2e_wait_exit "$pid" || true
