#!/usr/bin/env bash
# Where one start of the program spends its time: the program is launched with RADIO_TRACE_START set,
# so it writes the moment of each step of its start to standard error, and the first audible sample
# of its sound output (SDL's disk driver, watched every 2 ms) closes the timeline. Prints the median
# of each step over the launches, in milliseconds after the launch and in CPU time used by then, and
# then, while the last launch plays, the wake-ups of each of its threads (context switches per second) and its CPU share.
# A benchmark that prints figures, not a test.
#
#   bench/start_timeline.sh [--launches N] [--mount M] [--play-seconds S] [PROGRAM]
#     PROGRAM         the built program (default build/bin/lumoFM.radio)
#     --launches      launches to take the median of (default 5), after one warm-up
#     --mount         the demo mount that start-up plays (default tavenskoe; tavenskoe-aac, tavenskoe-hq)
#     --play-seconds  length of the wake-up and CPU measurement (default 10; 0 skips it)
# Needs the test desktop and the demo network (see tests/e2e/program_lib.sh).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
launches=5
mount=tavenskoe
play_seconds=10
program=$root/build/bin/lumoFM.radio
while [ $# -gt 0 ]; do
  case $1 in
    --launches) launches=$2; shift 2 ;;
    --mount) mount=$2; shift 2 ;;
    --play-seconds) play_seconds=$2; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) program=$1; shift ;;
  esac
done
# shellcheck source=SCRIPTDIR/../tests/e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
e2e_bench_begin "$program" "$mount"
dir=$work/run

points=(process-start main application connect window-created audio-library-loaded output-open directory pictures stream-taken-over window-shown
  answer first-audio-byte decoder-open first-decoded play first-sample-to-output first-sound)
declare -A at cpu
pid=
for launch in $(seq 0 "$launches"); do
  [ -z "$pid" ] || e2e_stop_pid "$pid"
  rm -f "$dir/out.f32"
  "$e2e_py" "$e2e_audio" watch "$dir/out.f32" --from-byte 0 --timeout 20 >"$work/seen" &
  watcher=$!
  sleep 0.3 # the watcher is polling before the launch
  e2e_launch "$dir" RADIO_TRACE_START=1
  pid=$e2e_program_pid
  launched=$e2e_launch_time
  if ! wait "$watcher"; then
    echo "launch $launch: no sound within 20 s: $(tail -n 3 "$dir/err")" >&2
    continue
  fi
  [ "$launch" -eq 0 ] && continue # the warm-up
  read -r _ seen _ <"$work/seen"
  while read -r _ time point cpu_s; do
    at[$point]+="$(awk -v a="$launched" -v b="$time" 'BEGIN { printf "%.0f", 1000 * (b - a) }') "
    cpu[$point]+="$(awk -v c="$cpu_s" 'BEGIN { printf "%.0f", 1000 * c }') "
  done < <(grep '^trace ' "$dir/err")
  at[first-sound]+="$(awk -v a="$launched" -v b="$seen" 'BEGIN { printf "%.0f", 1000 * (b - a) }') "
  : >"$dir/err"
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "start of /$mount, median of $launches (load $(cut -d' ' -f1-3 /proc/loadavg)): ms after the launch, and"
echo "the program's CPU time (all threads) used by then; the wall times of each launch in brackets"
for point in "${points[@]}"; do
  printf '  %-24s %6s %6s    (%s)\n' "$point" "$(median <<<"${at[$point]:-}")" "$(median <<<"${cpu[$point]:-}")" "${at[$point]:-}"
done

[ "$play_seconds" != 0 ] && [ -n "$pid" ] || exit 0
# Wake-ups while playing: voluntary and involuntary context switches of each thread over the stretch,
# and the CPU time of each.
threads() {
  local t
  for t in /proc/"$pid"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" \
      "$(awk '/ctxt_switches/ { n += $2 } END { print n }' "$t/status" 2>/dev/null)" \
      "$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$t/stat" 2>/dev/null)"
  done
}
sleep 3
before=$(threads) c0=$(e2e_cpu_ticks "$pid") a=$EPOCHREALTIME
sleep "$play_seconds"
after=$(threads) c1=$(e2e_cpu_ticks "$pid") b=$EPOCHREALTIME
echo "while playing, over $play_seconds s: CPU $(awk -v t=$((c1 - c0)) -v hz="$e2e_clock_ticks" -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }') % of one core; by thread:"
printf '  %-8s %-18s %12s %8s\n' thread name "wake-ups/s" "CPU %"
join <(sort <<<"$before") <(sort <<<"$after") |
  awk -v s="$(awk -v a="$a" -v b="$b" 'BEGIN { print b - a }')" -v hz="$e2e_clock_ticks" '
    { r = ($6 - $3) / s; c = 100 * ($7 - $4) / hz / s; rt += r; ct += c; printf "  %-8s %-18s %12.1f %8.2f\n", $1, $2, r, c }
    END { printf "  %-27s %12.1f %8.2f\n", "all", rt, ct }'
