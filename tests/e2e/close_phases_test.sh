#!/usr/bin/env bash
# Closing the real program at any moment: in each phase below the player is ended by each way a user
# or the desktop ends it, and must be gone with exit code 0, without a crash and without a sanitizer
# report on its standard error (the same script runs the sanitizer builds, scripts/sanitize.sh).
#
#   phase       what the player is doing when it is closed
#   connecting  the station's server has taken the connection and the request and never answers
#   tls         an https station whose server takes the connection and never answers the handshake
#   prebuffer   the stream's header came and its data trickles in, far slower than it plays
#   update      a station plays while the update check waits for a server that never answers
#   count       a station plays while the listener count reads a status page that trickles a byte
#               every 7 s
#   held        the connection attempt is inside an audio library that never lets it go, not even when
#               told to stop (a fault put in on purpose: RADIO_HELD_AUDIO_MODULE names that module);
#               the program's end waits for it only up to its limit for background threads
#
#   route       how the player is ended
#   close       the close picture of the window
#   quit        "Выход": a later start with --quit, which runs the tray item's handler
#   term        SIGTERM, as the session manager sends at log-out
#   hup         SIGHUP, the session or terminal hanging up
#
# It prints the time from the request to the end of the process for every row; a row whose process
# ends more than 10 s after the request fails. On a loaded machine the window can come so late that
# the stream's connection time-out (10 s) is near; a row that fails after a request sent more than 7 s
# into such a phase is run again, up to three times, and says so. The slowest rows take about 2 s on
# a busy machine and 7 s with two test commands at once (the quit route starts a second program; the
# ThreadSanitizer build is slower), and an end that waited for the held thread as long as 15 s fails.
# Runs on an X server of its own, against the demo network's Icecast (the update row plays from it). Without RADIO_HELD_AUDIO_MODULE (the sanitizer
# builds make only the program) the held phase is left out, and the run says so.
# Usage: close_phases_test.sh PROGRAM [ROUTE...]   (default: every route)
set -uo pipefail
program=$1
shift
routes=("$@")
[ ${#routes[@]} -gt 0 ] || routes=(close quit term hup)
phases=(connecting tls prebuffer update count)
# The longest a close may take, from the request to the end of the process.
bound_ms=10000
held_module=${RADIO_HELD_AUDIO_MODULE:-}
if [ -n "$held_module" ]; then
  [ -f "$held_module" ] || { echo "no audio module at $held_module (RADIO_HELD_AUDIO_MODULE)"; exit 1; }
  phases+=(held)
else
  echo "phase held left out: RADIO_HELD_AUDIO_MODULE names no module"
fi
# shellcheck source=program_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/program_lib.sh"

work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
e2e_private_display "$work" || { echo "no X server of our own"; exit 1; }
e2e_require_environment || exit 1
e2e_start_directory "$work/server" || { echo "the test's directory server did not start"; exit 1; }

# stall_server NAME MODE: one stall server; sets stall_host.
stall_server() {
  "$e2e_py" "$e2e_lib_dir/stall_server.py" "$2" "$work/$1.port" "$work/$1.log" \
    "$e2e_root/tests/audio/fixtures/tone440.mp3" </dev/null >/dev/null 2>&1 &
  e2e_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/$1.port" ] && break; sleep 0.1; done
  stall_host=127.0.0.1:$(cat "$work/$1.port" 2>/dev/null)
}
stall_server silent silent
silent_host=$stall_host
stall_server trickle trickle
trickle_host=$stall_host
stall_server page page
page_host=$stall_host

# A network per phase; two stations each, so that the first one starts at once.
ice="http://$e2e_icecast"
directory_of() {
  local url=$1
  e2e_write_directory "$work/server" "$2" "$(e2e_station "$url" "Тест" "88.0 FM")" \
    "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")"
}
directory_of "http://$silent_host/connecting" connecting
directory_of "https://$silent_host/tls" tls
directory_of "http://$trickle_host/prebuffer" prebuffer
directory_of "$ice/tavenskoe" update
directory_of "$ice/tavenskoe" count
directory_of "http://$silent_host/held" held

# received_since LOG LINES TEXT: LOG has TEXT after its first LINES lines.
received_since() { tail -n +"$(($2 + 1))" "$1" 2>/dev/null | grep -q "$3"; }
lines_of() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# phase_log PHASE: the log of the stall server that holds the player in PHASE.
phase_log() {
  case $1 in
    prebuffer) echo "$work/trickle.log" ;;
    count) echo "$work/page.log" ;;
    held) echo "$folder/err" ;;
    *) echo "$work/silent.log" ;;
  esac
}

# in_phase PHASE: until the player is in PHASE (at most 20 s).
in_phase() {
  local log mark
  log=$(phase_log "$1")
  case $1 in
    prebuffer | count) mark="trickling" ;;
    held) mark="held attempt" ;;
    *) mark="received [1-9]" ;;
  esac
  for _ in $(seq 200); do
    received_since "$log" "$phase_start_lines" "$mark" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# end_by ROUTE FOLDER: asks the player to end by ROUTE.
end_by() {
  case $1 in
    close) e2e_close "$e2e_window" ;;
    quit)
      e2e_start_program "$2" "$2/install/lumoFM.radio" --quit
      ;;
    term) kill -TERM "$pid" ;;
    hup) kill -HUP "$pid" ;;
  esac
}

# wait_end PID SECONDS: until PID has ended; its exit code, or 124 after killing it. The limit is
# counted on the clock: on a busy machine a loop of short sleeps takes far longer than it counts.
wait_end() {
  local until=$((${EPOCHREALTIME/./} + $2 * 1000000))
  while kill -0 "$1" 2>/dev/null && [ "${EPOCHREALTIME/./}" -lt "$until" ]; do sleep 0.02; done
  e2e_wait_exit "$1" 1
}

# phase_began PHASE: when the stall server took the player's first bytes in PHASE (seconds since the
# epoch), for the phases that the stream's connection time-out ends by itself; nothing otherwise.
phase_began() {
  case $1 in
    connecting | tls)
      tail -n +"$((phase_start_lines + 1))" "$(phase_log "$1")" | awk '/^received [1-9]/ { print $4; exit }'
      ;;
  esac
}

# run_row PHASE ROUTE: one row; sets problem (empty when the row passed) and late (1 when the request
# went out more than 7 s into a phase that the connection time-out ends after 10 s: the time-out's
# error box may stand in front of the window by then and rightly take the click).
run_row() {
  local phase=$1 route=$2 began code ms since
  folder=$work/$phase-$route
  rm -rf "$folder"
  e2e_install "$folder" "$program" "$phase"
  [ "$phase" = held ] && cp "$held_module" "$folder/install/lumofm-audio.so" &&
    cp "$(dirname "$held_module")/lumofm-decoder.so" "$folder/install/"
  phase_start_lines=$(lines_of "$(phase_log "$phase")")
  e2e_env=(RADIO_UPDATE_HOST="$([ "$phase" = update ] && echo "$silent_host" || echo "$e2e_directory_host")")
  [ "$phase" = count ] && e2e_env+=(RADIO_STREAMING_HOST="$page_host")
  : >"$folder/err"
  e2e_start_program "$folder" "$folder/install/lumoFM.radio"
  e2e_env=()
  pid=$e2e_program_pid
  problem=
  late=
  if ! e2e_wait_window "$pid" "$e2e_main_title" 300; then
    problem="the window did not come"
  elif ! in_phase "$phase"; then
    problem="the player did not reach the phase"
  fi
  if [ -z "$problem" ]; then
    began=$EPOCHREALTIME
    since=$(phase_began "$phase")
    [ -n "$since" ] && awk -v a="$since" -v b="$began" 'BEGIN { exit !(b - a > 7) }' && late=1
    end_by "$route" "$folder"
    wait_end "$pid" 20
    code=$?
    ms=$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }')
    figures+=("$phase/$route ${ms} ms")
    if [ "$code" -eq 124 ]; then
      problem="still running 20 s after the request"
    elif [ "$code" -ne 0 ]; then
      problem="exit code $code"
    elif [ "$ms" -gt "$bound_ms" ]; then
      problem="ended $ms ms after the request, later than $bound_ms ms"
    fi
  fi
  if grep -qE "Sanitizer|runtime error:" "$folder/err"; then
    problem="${problem:+$problem; }a sanitizer report"
    late=  # a report counts however late the request was
  fi
  e2e_stop_pid "$pid"
}

failures=0
figures=()
for phase in "${phases[@]}"; do
  for route in "${routes[@]}"; do
    for attempt in 1 2 3; do
      run_row "$phase" "$route"
      [ -n "$problem" ] && [ -n "$late" ] && [ "$attempt" -lt 3 ] || break
      echo "phase $phase by $route: the request went out more than 7 s into the phase ($problem); run again"
    done
    if [ -n "$problem" ]; then
      failures=$((failures + 1))
      echo "FAILED: closing in phase $phase by $route: $problem"
      sed 's/^/  stderr: /' "$folder/err" | head -n 60
    fi
  done
done

echo "time from the request to the end of the process:"
printf '  %s\n' "${figures[@]}"
[ "$failures" -eq 0 ] || { echo "$failures row(s) failed"; exit 1; }
echo "every row ended with 0 within $bound_ms ms"
