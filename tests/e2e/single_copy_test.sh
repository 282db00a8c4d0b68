#!/usr/bin/env bash
# One player per installation, tried with the real program on an X server of the test's own that has
# no tray and no window manager (a stock GNOME desktop without its tray extension looks like this to
# the program), against the demo network's Icecast. Once over the session bus (a private one) and once
# without any bus, through the local socket:
#   - a second start from the same folder ends with 0 and brings the hidden window back at its place;
#     the server still counts one listener;
#   - a start from another folder runs a player of its own; its --quit ends only that one;
#   - --settings opens the dialog of the running copy; --quit ends it with 0, also with the dialog open;
#   - a copy killed outright leaves its socket or bus name behind, and the next start plays anyway;
#   - --quit with nothing running starts nothing;
#   - without any display, --help and --version print and end with 0, --quit with nothing running
#     starts nothing, and --settings and --quit reach the running copy;
#   - an argument that is no option is named in one line on standard error and the player starts.
# Usage: single_copy_test.sh PROGRAM
set -uo pipefail
program=$1
# shellcheck source=program_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/program_lib.sh"

work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT

e2e_private_display "$work" || { echo "no X server of our own"; exit 1; }
# The copies' sockets in a folder of this test's own, so that what is found there is theirs alone.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
e2e_require_environment || exit 1

own_mount=e2e-copies-$$
e2e_start_source "$own_mount" 550 "$work/source.log"
e2e_start_directory "$work/server" || { echo "the test's directory server did not start"; exit 1; }
ice="http://$e2e_icecast"
e2e_write_directory "$work/server" e2e \
  "$(e2e_station "$ice/$own_mount" "Тест" "88.0 FM")" "$(e2e_station "$ice/tavenskoe" "Ульяновск" "103.5 FM")"
if ! e2e_wait_listeners "$own_mount" 0; then
  echo "the test's own source did not come up: $(e2e_source_log "$work/source.log")"
  exit 1
fi

# A private session bus for the bus case, with nothing of the host's to activate.
/usr/bin/dbus-daemon --config-file="$e2e_root/tests/support/session-bus.conf" --address="unix:path=$work/bus" \
  --nofork --nopidfile >/dev/null 2>&1 &
e2e_pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
unset DBUS_SESSION_BUS_ADDRESS

geometry() { xdotool getwindowgeometry "$1" 2>/dev/null | grep -E 'Position|Geometry' | tr -s ' \n' ' '; }
no_window() { ! e2e_visible_window "$1" "$2" >/dev/null; }
bus_names() { DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null; }

# run_again FOLDER ARGS...: a later start from FOLDER; its exit code.
run_again() {
  local folder=$1
  shift
  e2e_launch_args "$folder" "$@"
  e2e_wait_exit "$e2e_program_pid" 300
}
e2e_launch_args() {
  local folder=$1
  shift
  e2e_env=("${transport_env[@]}")
  e2e_start_program "$folder" "$folder/install/lumoFM.radio" "$@"
}

# without_display FOLDER ARGS...: a start from FOLDER by a caller that has no display at all; its
# standard output in FOLDER/out, its standard error in FOLDER/err-nodisplay; its exit code.
without_display() {
  local folder=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$folder/config" "${transport_env[@]}" \
    timeout 120 "$folder/install/lumoFM.radio" "$@" </dev/null >"$folder/out" 2>"$folder/err-nodisplay"
}

# What needs no player at all, without a display: name | arguments | standard output (a pattern).
transport_env=()
e2e_install "$work/plain" "$program" e2e
printed=(
  "help|--help|^Usage: lumoFM\.radio "
  "version|--version|^[0-9]+\.[0-9]+\.[0-9]+\$"
)
for row in "${printed[@]}"; do
  IFS='|' read -r name arguments pattern <<<"$row"
  # shellcheck disable=SC2086  # one word each
  without_display "$work/plain" $arguments
  got=$?
  check "no display: $name ends with 0 (got $got; $(head -c 300 "$work/plain/err-nodisplay" | tr '\n' ' '))" test "$got" -eq 0
  check "no display: $name prints ($(head -n 1 "$work/plain/out"))" grep -qE "$pattern" "$work/plain/out"
  check "no display: $name says nothing on standard error" test ! -s "$work/plain/err-nodisplay"
done

for transport in socket bus; do
  if [ "$transport" = bus ]; then transport_env=("DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus"); else transport_env=(E2E_NO_BUS=1); fi
  home=$work/$transport-home
  other=$work/$transport-other
  e2e_install "$home" "$program" e2e
  e2e_install "$other" "$program" e2e
  # Both folders share one settings home, as one user's copies do: only the folder tells them apart.
  rm -rf "$other/config" && ln -s "$home/config" "$other/config"

  e2e_launch_args "$home"
  first=$e2e_program_pid
  if ! e2e_wait_window "$first" "$e2e_main_title"; then
    echo "FAILED: $transport: the first copy's window did not come: $(cat "$home/err")"
    fail=$((fail + 1))
    continue
  fi
  win=$e2e_window
  check "$transport: the first copy plays (one listener)" e2e_wait_listeners "$own_mount" 1 150
  place=$(geometry "$win")
  if [ "$transport" = bus ]; then
    check "$transport: the copy owns its name on the bus" bash -c "$(declare -f bus_names); work='$work'; bus_names | grep -q 'org.lumofm.radio.copy_'"
  fi

  # Hidden with the hide picture, on a desktop without a tray.
  e2e_click "$win" 251 18
  check "$transport: the hide picture hides the window" bash -c "for _ in \$(seq 50); do ! xwininfo -id $win | grep -q IsViewable && exit 0; sleep 0.1; done; exit 1"
  run_again "$home"
  got=$?
  check "$transport: a second start from the same folder ends with 0 (got $got)" test "$got" -eq 0
  check "$transport: the window is back" e2e_wait_window "$first" "$e2e_main_title" 50
  check "$transport: at its place ($place / $(geometry "$win"))" test "$(geometry "$win")" = "$place"
  check "$transport: the first copy still runs" kill -0 "$first"
  sleep 1
  check "$transport: still one listener: one player" test "$(e2e_listeners "$own_mount")" = 1

  # Another folder: a player of its own, ended by its own --quit.
  e2e_launch_args "$other"
  second=$e2e_program_pid
  check "$transport: a copy from another folder shows its own window" e2e_wait_window "$second" "$e2e_main_title"
  check "$transport: and plays too (two listeners)" e2e_wait_listeners "$own_mount" 2 150
  run_again "$other" --quit
  got=$?
  check "$transport: --quit from the other folder ends with 0 (got $got)" test "$got" -eq 0
  e2e_wait_exit "$second"
  got=$?
  check "$transport: the other folder's copy ended with 0 (got $got)" test "$got" -eq 0
  check "$transport: the first copy goes on" kill -0 "$first"
  check "$transport: one listener again" e2e_wait_listeners "$own_mount" 1 50

  # --settings opens the running copy's dialog; --quit ends the copy, dialog and all.
  run_again "$home" --settings
  got=$?
  check "$transport: --settings ends with 0 (got $got)" test "$got" -eq 0
  check "$transport: the running copy shows its settings dialog" e2e_wait_window "$first" "$e2e_box_title" 50
  run_again "$home" --quit
  got=$?
  check "$transport: --quit ends with 0 (got $got)" test "$got" -eq 0
  e2e_wait_exit "$first"
  got=$?
  check "$transport: the running copy ended with 0 (got $got)" test "$got" -eq 0
  check "$transport: no listener left" e2e_wait_listeners "$own_mount" 0 50

  # Nothing runs: --quit starts nothing.
  run_again "$home" --quit
  got=$?
  check "$transport: --quit with nothing running ends with 0 (got $got)" test "$got" -eq 0
  check "$transport: and started no player" test "$(e2e_listeners "$own_mount")" = 0
  without_display "$home" --quit
  got=$?
  check "$transport: --quit without a display and nothing running ends with 0 (got $got; $(tr '\n' ' ' <"$home/err-nodisplay"))" \
    test "$got" -eq 0
  check "$transport: and started no player either" test "$(e2e_listeners "$own_mount")" = 0

  # A copy killed outright leaves its socket file (or had its bus name); the next start plays.
  e2e_launch_args "$home"
  killed=$e2e_program_pid
  check "$transport: a copy to be killed comes up" e2e_wait_window "$killed" "$e2e_main_title"
  { kill -KILL "$killed"; e2e_wait_exit "$killed"; } 2>/dev/null
  if [ "$transport" = socket ]; then
    check "$transport: the killed copy left its socket behind" bash -c "ls '$XDG_RUNTIME_DIR' | grep -q '^lumofm-.*\\.socket\$'"
  fi
  e2e_launch_args "$home"
  next=$e2e_program_pid
  check "$transport: the next start after a killed copy shows its window" e2e_wait_window "$next" "$e2e_main_title"
  check "$transport: and plays" e2e_wait_listeners "$own_mount" 1 150
  run_again "$home" --quit
  e2e_wait_exit "$next"
  got=$?
  check "$transport: and ends on --quit with 0 (got $got)" test "$got" -eq 0
  check "$transport: no box on standard error ($(cat "$home/err" "$other/err" | tr '\n' ' '))" \
    bash -c "! grep -q 'lumofm:' '$home/err' '$other/err'"

  # Arguments that are no option: named on standard error, and the player starts as usual. Callers
  # without a display then open its settings and end it.
  args=$work/$transport-args
  e2e_install "$args" "$program" e2e
  e2e_launch_args "$args" --no-such-option station.m3u
  with_args=$e2e_program_pid
  check "$transport: a start with unknown arguments shows its window" e2e_wait_window "$with_args" "$e2e_main_title"
  check "$transport: and plays" e2e_wait_listeners "$own_mount" 1 150
  check "$transport: and names them in one line on standard error ($(tr '\n' '|' <"$args/err"))" \
    test "$(grep -c 'no-such-option' "$args/err")|$(grep 'lumofm:' "$args/err")" = \
    "1|lumofm: ignored on the command line: --no-such-option station.m3u"
  without_display "$args" --settings
  got=$?
  check "$transport: --settings without a display ends with 0 (got $got; $(tr '\n' ' ' <"$args/err-nodisplay"))" \
    test "$got" -eq 0
  check "$transport: the running copy shows its settings dialog for it" e2e_wait_window "$with_args" "$e2e_box_title" 50
  without_display "$args" --quit
  got=$?
  check "$transport: --quit without a display ends with 0 (got $got; $(tr '\n' ' ' <"$args/err-nodisplay"))" \
    test "$got" -eq 0
  e2e_wait_exit "$with_args"
  got=$?
  check "$transport: the running copy ended on it with 0 (got $got)" test "$got" -eq 0
  check "$transport: no listener left after it" e2e_wait_listeners "$own_mount" 0 50

  # --settings with nothing running starts the player (after looking for one without a window) and
  # opens its dialog; that player is found by later starts like any other.
  e2e_launch_args "$args" --settings
  from_settings=$e2e_program_pid
  check "$transport: --settings with nothing running starts the player" e2e_wait_window "$from_settings" "$e2e_main_title"
  check "$transport: and opens its settings dialog" e2e_wait_window "$from_settings" "$e2e_box_title" 50
  if [ "$transport" = bus ]; then
    check "$transport: that player owns its name on the bus" bash -c "$(declare -f bus_names); work='$work'; bus_names | grep -q 'org.lumofm.radio.copy_'"
  fi
  run_again "$args"
  got=$?
  check "$transport: a later start hands over to it with 0 (got $got)" test "$got" -eq 0
  check "$transport: and it still runs" kill -0 "$from_settings"
  without_display "$args" --quit
  e2e_wait_exit "$from_settings"
  got=$?
  check "$transport: it ends on --quit with 0 (got $got)" test "$got" -eq 0
done

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
