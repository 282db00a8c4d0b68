#!/usr/bin/env bash
# The tray icon after the tray host restarts: the real program on a desktop of the test's own (Xvfb,
# openbox, trayer on a display Xvfb picks), against a directory server of its own and the demo
# network's Icecast. The panel ends, as after a crash, and a window hidden into it comes back; a new
# panel starts: the icon is embedded in it and a click on it hides the window.
# Usage: tray_restart_test.sh PROGRAM
set -uo pipefail
program=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"
[ -n "${RADIO_TEST_ICECAST:-}" ] || { echo "no demo network: run through scripts/test.sh"; exit 1; }

work=$(mktemp -d)
desktop() { RADIO_DESKTOP_STATE=$work/desktop "$root/scripts/headless-desktop.sh" "$@"; }
report() {
  [ "$fail" -eq 0 ] && return
  echo "--- standard error of the program:"
  tail -n 20 "$work/run/err" 2>/dev/null
  echo "--- the tray host's log:"
  tail -n 10 "$work"/desktop/trayer.*.log 2>/dev/null
}
trap 'report; e2e_cleanup; [ -n "${own_display:-}" ] && desktop stop "$own_display"; rm -rf "$work"' EXIT
# The start's own failure counts: eval of nothing would succeed and leave the shared desktop in use.
if ! own_desktop=$(desktop start auto); then
  echo "the test's own desktop did not start"
  exit 1
fi
eval "$own_desktop"
own_display=$DISPLAY
e2e_require_environment || exit 1

e2e_start_directory "$work/server" || { echo "the test's directory server did not start"; exit 1; }
e2e_write_directory "$work/server" e2e "$(e2e_station "http://$e2e_icecast/tavenskoe" "Ульяновск" "103.5 FM")"
e2e_install "$work/run" "$program" e2e
e2e_launch "$work/run"
pid=$e2e_program_pid
if ! e2e_wait_window "$pid" "$e2e_main_title"; then
  echo "FAILED: the main window did not come; standard error: $(cat "$work/run/err")"
  exit 1
fi
win=$e2e_window

panel() { xdotool search --name '^panel$' 2>/dev/null | head -1; }
# embedded PANEL: the program's icon is a window inside the panel (within 10 s).
embedded() {
  for _ in $(seq 100); do
    xwininfo -tree -id "$1" 2>/dev/null | grep -q '"lumoFM.radio"' && return 0
    sleep 0.1
  done
  return 1
}
# click_icon PANEL: the icon is the panel's only child window: a click in the panel's middle.
click_icon() {
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
}
shown() { e2e_visible_window "$pid" "$e2e_main_title" >/dev/null; }
until_state() {  # until_state yes|no: the window shown or not (within 10 s)
  for _ in $(seq 100); do
    if shown; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
    sleep 0.1
  done
  return 1
}

tray_host() { cat "$work"/desktop/trayer.*.pid 2>/dev/null; }
first=$(panel)
host=$(tray_host)
check "the first panel is there" test -n "$first"
check "the icon is embedded in the first panel" embedded "$first"

# Hidden into the tray; the panel crashes: the window comes back in its place (the program looks for
# the tray every 2 s), and the program goes on.
e2e_click "$win" 251 18
check "the hide picture hides the window" until_state no
check "the tray host ends" desktop stop-tray "$own_display"
check "with the tray gone the window shows again" until_state yes
check "the program still runs" kill -0 "$pid"

# A new panel: the icon is embedded in it and answers a click.
check "a new tray host starts" desktop start-tray "$own_display"
second=$(panel)
# The new panel may get the old one's window id; the host's process tells them apart.
check "a new panel ($host before, $(tray_host) now)" test -n "$second" -a "$(tray_host)" != "$host"
check "the icon is embedded in the new panel" embedded "$second"
click_icon "$second"
check "a click on the icon in the new panel hides the window" until_state no
check "the program still runs at the end" kill -0 "$pid"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
