#!/usr/bin/env bash
# Copies of the real program, each in a folder of its own with its own url.dat and settings, on a
# desktop of the test's own (as the test command's: window manager, compositor, tray) against the
# demo network and a directory server of the test's own:
#   - start-up selects the first station and its tone reaches the output at the default volume's
#     level; a station chosen in the pop-up list switches the tone; the play/pause picture stops and
#     starts the sound; each judged on what was recorded after the action;
#   - the server counts the program as one listener on a mount while it plays it, and as none once
#     it stopped or ended;
#   - a source of the test's own that drops and comes back is played again without a click;
#   - the start-up failures end with their box and exit code, and a library of version 2.4 with
#     another build number is accepted.
# Usage: program_e2e_test.sh PROGRAM TESTHOOKS_PROGRAM (the second reads RADIO_AUDIO_FAKE_VERSION).
set -uo pipefail
program=$1
hooks_program=$2
# shellcheck source=program_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/program_lib.sh"
work=$(mktemp -d)
# On a failure: what each program said, and the last seconds of what it played.
report() {
  local d
  [ "$fail" -eq 0 ] && return
  for d in "$work"/*/; do
    [ -f "$d/err" ] || continue
    echo "--- $(basename "$d"): standard error"
    tail -n 20 "$d/err"
    [ -s "$d/out.f32" ] && echo "--- $(basename "$d"): last 3 s of sound (Hz, RMS): $(e2e_tone "$d/out.f32" 3)"
  done
}
trap 'report; e2e_cleanup; rm -rf "$work"' EXIT
# Its own desktop: the clicks, the focus and the boxes of these copies meet no other test's windows,
# so the test runs beside the others instead of waiting for its turn on the shared one.
e2e_own_desktop "$work/desktop" || { echo "FAILED: the test's own desktop did not start"; exit 1; }
e2e_require_environment || exit 1

own_mount=e2e-program-$$
own_tone=330
e2e_start_source "$own_mount" "$own_tone" "$work/source.log"
e2e_start_directory "$work/server" || { echo "the test's directory server did not start"; exit 1; }
ice="http://$e2e_icecast"
e2e_write_directory "$work/server" e2e \
  "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")" \
  "$(e2e_station "$ice/tavenskoe-aac" "Самара" "99.1 FM")" \
  "$(e2e_station "$ice/$own_mount" "Тест" "88.0 FM")"
e2e_write_directory "$work/server" one "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")"
if ! e2e_wait_listeners "$own_mount" 0; then
  echo "the test's own source did not come up: $(e2e_source_log "$work/source.log")"
  exit 1
fi

# --- start-up failures: each ends with its box, before any main window, and its exit code ----------
# name | program | url.dat key ("-" for none) | extra environment | exit code | text on standard error
unreachable=127.0.0.1:$(e2e_free_port)
failures=(
  "no key file|$program|-|-|4|Файл настроек отсутствует. (код ошибки: 0)"
  "unreachable directory|$program|e2e|RADIO_DIRECTORY_HOST=$unreachable|5|Ошибка соединения с сервером. (код ошибки: 0)"
  "unknown network key|$program|nosuchkey|-|5|Ошибка соединения с сервером. (код ошибки: 0)"
  "library version 2.5|$hooks_program|e2e|RADIO_AUDIO_FAKE_VERSION=02050000|2|Загружена неверная версия bass.dll."
  "library version 2.3|$hooks_program|e2e|RADIO_AUDIO_FAKE_VERSION=0203ffff|2|Загружена неверная версия bass.dll."
  "no audio output|$program|e2e|SDL_AUDIODRIVER=no-such-driver|3|Невозможно инициализировать устройство. (код ошибки: "
)
n=0
for row in "${failures[@]}"; do
  IFS='|' read -r name prog key extra code text <<<"$row"
  n=$((n + 1))
  dir=$work/fail$n
  if [ "$key" = - ]; then e2e_install "$dir" "$prog"; else e2e_install "$dir" "$prog" "$key"; fi
  [ "$extra" = - ] && extra=E2E_NOTHING=1
  e2e_launch "$dir" "$extra"
  pid=$e2e_program_pid
  check "$name: box shown" e2e_wait_window "$pid" "$e2e_box_title"
  check "$name: no main window" bash -c "! xdotool search --all --onlyvisible --pid $pid --name '^lumo\\.FM player\$' >/dev/null 2>&1"
  # Return on the box; on a loaded desktop a key can arrive before the box has the focus: press again
  # while the program still runs.
  for _ in 1 2 3; do
    [ -n "${e2e_window:-}" ] && xdotool windowactivate --sync "$e2e_window" key Return 2>/dev/null
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null || break
  done
  e2e_wait_exit "$pid"
  got=$?
  check "$name: exit code $code (got $got)" test "$got" -eq "$code"
  check "$name: '$text' on standard error ($(tr '\n' ' ' <"$dir/err"))" grep -qF "lumofm: $text" "$dir/err"
  e2e_window=
done

# An audio module that is missing or is not ours: as with a library that the system's loader cannot
# find, nothing starts: no box, exit code 127, the reason on standard error.
# name | what lies beside the program as lumofm-audio.so ("-" for nothing) | text on standard error
modules=(
  "audio module missing|-|lumofm-audio.so: cannot open shared object file"
  "audio module of another kind|$(ldconfig -p | awk '$1 == "libz.so.1" { print $NF; exit }')|undefined symbol: lumofm_audio_library_2"
)
for row in "${modules[@]}"; do
  IFS='|' read -r name module text <<<"$row"
  n=$((n + 1))
  dir=$work/fail$n
  e2e_install "$dir" "$program" e2e
  rm "$dir/install/lumofm-audio.so"
  [ "$module" = - ] || cp "$module" "$dir/install/lumofm-audio.so"
  e2e_launch "$dir"
  e2e_wait_exit "$e2e_program_pid"
  got=$?
  check "$name: exit code 127 (got $got)" test "$got" -eq 127
  check "$name: '$text' on standard error ($(tr '\n' ' ' <"$dir/err"))" \
    grep -qF "lumofm: error while loading the audio library: " "$dir/err"
  check "$name: the reason on standard error" grep -qF "$text" "$dir/err"
done

# A library of version 2.4 with any build number is accepted: the window comes; with a one-station
# directory nothing is selected and nothing plays; the close picture ends the program with 0.
e2e_install "$work/v24" "$hooks_program" one
e2e_launch "$work/v24" RADIO_AUDIO_FAKE_VERSION=0204ffff
pid=$e2e_program_pid
check "library 2.4.255.255 accepted: main window shown" e2e_wait_window "$pid" "$e2e_main_title"
if [ -n "${e2e_window:-}" ]; then
  # With nothing to play, the output opens its device (that it can is the start's check) and
  # closes it again.
  e2e_wait_output_closed "$work/v24" "closed 1"
  read -r _ rms < <("$e2e_py" "$e2e_audio" tone "$work/v24/out.f32" --from-byte 0)
  state=$(cat "$work/v24/out.state" 2>/dev/null)
  check "one station in the directory: the output was opened once, closed again and silent ($state, RMS $rms)" \
    awk -v r="$rms" -v s="$state" 'BEGIN { exit !(s == "closed 1" && r < 0.001) }'
  e2e_close "$e2e_window"
  e2e_wait_exit "$pid"
  got=$?
  check "library 2.4.255.255: closes with 0 (got $got)" test "$got" -eq 0
fi

# --- a normal run ---------------------------------------------------------------------------------
dir=$work/run
out=$dir/out.f32
e2e_install "$dir" "$program" e2e
e2e_launch "$dir"
pid=$e2e_program_pid
if ! e2e_wait_window "$pid" "$e2e_main_title"; then
  echo "FAILED: the main window did not come; standard error: $(cat "$dir/err")"
  exit 1
fi
win=$e2e_window
check "start-up plays the first station: 440 Hz" e2e_wait_tone "$out" 440

# Each action's sound is judged on what was recorded after it (its mark), not on what came before.
mark=$(e2e_mark "$out")
check "the pop-up list opens and the second station is chosen" e2e_choose_station "$win" "$pid" 1
check "the second station's tone: 660 Hz" e2e_wait_tone "$out" 660 150 "$mark"
check "the pop-up closes after the choice" bash -c "$(declare -f e2e_popup); ! e2e_popup $pid >/dev/null"

# On the test's own mount nobody else listens, so the server's count shows the program's connections.
before=$(e2e_listeners "$own_mount")
mark=$(e2e_mark "$out")
check "the station chosen third" e2e_choose_station "$win" "$pid" 2
check "its tone: $own_tone Hz" e2e_wait_tone "$out" "$own_tone" 150 "$mark"
# The source's sine has amplitude 1/8, each side of its stereo 3 dB down: RMS 0.0625; the default
# volume of 80 % makes it 0.0500.
read -r _ level <<<"$e2e_last_tone"
check "heard at the default volume of 80 %: RMS $level, expected 0.0500" \
  awk -v r="$level" 'BEGIN { exit !(r > 0.044 && r < 0.056) }'
after=$(e2e_listeners "$own_mount")
check "the server counts the program as one listener (before $before, after $after)" \
  test "$before" = 0 -a "$after" = 1

mark=$(e2e_mark "$out")
e2e_play_pause "$win"
check "the pause picture stops the sound" e2e_wait_silence "$out" 100 "$mark"
check "the stopped stream's connection is closed" e2e_wait_listeners "$own_mount" 0 30
# Paused, the player sleeps: its output closes the device, and no thread of it wakes more than about
# once a second (the hourly update tick, the tray's presence every 2 s where there is no item host);
# a loop that polls several times a second shows at once. Only sleeps are counted, which a busy machine
# cannot add to.
check "paused: the output closes its device" e2e_wait_output_closed "$dir"
wakeups=$(e2e_thread_wakeups "$pid" 5)
echo "wake-ups of each thread over 5 s while paused: $(echo "$wakeups" | sort -rn | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')"
check "paused: no thread wakes more than 7 times in 5 s ($(echo "$wakeups" | sort -rn | head -n 3 | tr '\n' ';'))" \
  awk '$1 > 7 { exit 1 }' <<<"$wakeups"
mark=$(e2e_mark "$out")
e2e_play_pause "$win"
check "the play picture starts the same station again" e2e_wait_tone "$out" "$own_tone" 150 "$mark"
check "one listener again after play" e2e_wait_listeners "$own_mount" 1 30

# The source drops: the sound stops; it comes back after several seconds and the program plays it
# again by itself, through its five-second retries.
mark=$(e2e_mark "$out")
e2e_stop_pid "$e2e_source_pid"
check "a dropped source silences the output" e2e_wait_silence "$out" 100 "$mark"
check "the mount is gone from the server" e2e_wait_listeners "$own_mount" none
# Over a retry (every 5 s) while the source is away: no box, and nothing heard.
mark=$(e2e_mark "$out")
sleep 6
check "no box while the source is away" bash -c "! grep -q 'lumofm:' '$dir/err'"
check "nothing heard while the source is away" e2e_wait_silence "$out" 10 "$mark"
mark=$(e2e_mark "$out")
e2e_start_source "$own_mount" "$own_tone" "$work/source.log"
check "the tone returns without a click" e2e_wait_tone "$out" "$own_tone" 250 "$mark"
check "still one listener after the return" e2e_wait_listeners "$own_mount" 1 30

e2e_close "$win"
e2e_wait_exit "$pid"
got=$?
check "the close picture ends the program with 0 (got $got)" test "$got" -eq 0
check "the program's connection is gone after the end" e2e_wait_listeners "$own_mount" 0 30
check "no box during the run ($(tr '\n' ' ' <"$dir/err"))" bash -c "! grep -q 'lumofm:' '$dir/err'"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
