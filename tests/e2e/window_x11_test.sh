#!/usr/bin/env bash
# The real program on the test desktop (Xvfb + openbox + trayer) against the demo network: where the
# window stands, how the window manager sees it, the tray, hide and close; and a start-up failure
# ending with its box and exit code. Needs DISPLAY and the demo network (scripts/test.sh provides both).
set -uo pipefail
program=$1
pass=0
fail=0
check() {  # check NAME CONDITION-COMMAND...
  local name=$1
  shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
# A failure shows what the program said.
show_errors() {
  local f
  [ "$fail" -eq 0 ] && return
  for f in "$work"/err*; do echo "--- standard error of the program ($(basename "$f")):"; tail -n 20 "$f"; done
}

[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: run through scripts/test.sh"; exit 1; }
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null; show_errors; rm -rf "$work"' EXIT
mkdir -p "$work/install" "$work/config"
cp "$program" "$work/install/lumoFM.radio"
cp "$(dirname "$program")/lumofm-audio.so" "$(dirname "$program")/lumofm-decoder.so" "$work/install/"
export XDG_CONFIG_HOME=$work/config SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/out.f32
# The test command's own servers, never a fixed port.
[ -n "${RADIO_TEST_DIRECTORY:-}" ] && [ -n "${RADIO_TEST_ICECAST:-}" ] || { echo "no demo network: run through scripts/test.sh"; exit 1; }
export RADIO_DIRECTORY_HOST=$RADIO_TEST_DIRECTORY RADIO_UPDATE_HOST=$RADIO_TEST_DIRECTORY RADIO_STREAMING_HOST=$RADIO_TEST_ICECAST

# The first mapped window of the program whose title is exactly $1 (Qt leaves WM_NAME empty on
# boxes without a caption of their own, so look at _NET_WM_NAME).
viewable() {
  local w
  for w in $(xdotool search --class lumoFM.radio 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q "IsViewable" || continue
    xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$1\"" && { echo "$w"; return 0; }
  done
  return 1
}
find_window() {
  for _ in $(seq 150); do
    win=$(viewable "$1") && return 0
    sleep 0.1
  done
  return 1
}
# Waits for the program to end, at most 10 s; its exit code, or 124 when it did not end.
wait_exit() {
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; wait "$pid" 2>/dev/null; return 124; fi
  wait "$pid"
}

# 1. No key file: the box, then exit code 4 once it is closed; no main window.
"$work/install/lumoFM.radio" 2>"$work/err1" &
pid=$!
check "box shown for a missing key file" find_window "lumoFM.radio"
check "no main window without a key file" bash -c "$(declare -f viewable); ! viewable 'lumo.FM player' >/dev/null"
xdotool key Return
wait_exit
code=$?
check "exit code 4 without a key file (got $code)" test "$code" -eq 4
check "the box's text on standard error" grep -q "Файл настроек отсутствует. (код ошибки: 0)" "$work/err1"

# 2. A normal start: place, stacking, task bar, tray, hide and close.
printf 'tavenskoe\r\n' >"$work/install/url.dat"
"$work/install/lumoFM.radio" 2>"$work/err2" &
pid=$!
check "main window shown" find_window "lumo.FM player"
# The window manager places the window once it has mapped it: poll for the place, then read it.
for _ in $(seq 100); do xdotool getwindowgeometry "$win" | grep -q "Position: 1620,649" && break; sleep 0.1; done
geometry=$(xdotool getwindowgeometry "$win")
check "window at (1620,649) above a 40-pixel panel: $geometry" grep -q "Position: 1620,649" <<<"$geometry"
check "window is 300x391: $geometry" grep -q "Geometry: 300x391" <<<"$geometry"
state=$(xprop -id "$win" _NET_WM_STATE)
check "stays on top: $state" grep -q "_NET_WM_STATE_ABOVE" <<<"$state"
check "no task-bar button: $state" grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<<"$state"
# Motif hints: flags, functions, decorations; decorations 0 is a window without a frame.
check "frameless (no decorations)" bash -c "xprop -id $win _MOTIF_WM_HINTS | grep -Eq '= 0x2, 0x[0-9a-f]+, 0x0'"
panel=$(xdotool search --name '^panel$' 2>/dev/null | head -1)
check "tray panel present" test -n "$panel"
for _ in $(seq 100); do xwininfo -tree -id "$panel" | grep -q '"lumoFM.radio"' && break; sleep 0.1; done
check "tray icon embedded in the panel" bash -c "xwininfo -tree -id $panel | grep -q lumoFM.radio"
# Hide with the hide picture: the window goes, the program keeps running.
xdotool mousemove --window "$win" 251 18 click 1
for _ in $(seq 50); do viewable 'lumo.FM player' >/dev/null || break; sleep 0.1; done
check "hide picture hides the window" bash -c "$(declare -f viewable); ! viewable 'lumo.FM player' >/dev/null"
check "program still running after hide" kill -0 $pid
# Bring it back with a click on the tray icon (the panel's only child window).
eval "$(xdotool getwindowgeometry --shell "$panel")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
check "tray click shows the window again" find_window "lumo.FM player"
geometry=$(xdotool getwindowgeometry "$win")
check "shown again at the same place: $geometry" grep -q "Position: 1620,649" <<<"$geometry"
state=$(xprop -id "$win" _NET_WM_STATE)
check "still no task-bar button after showing again: $state" grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<<"$state"
# Close with the close picture: exit code 0.
xdotool mousemove --window "$win" 278 18 click 1
wait_exit
code=$?
check "close picture ends the program with 0 (got $code)" test "$code" -eq 0

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
