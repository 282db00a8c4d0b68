#!/usr/bin/env bash
# The real program on a 2560 x 1600 desktop of its own (Xvfb, openbox, tray panel) at the scales
# listeners use: 1.25, 1.5 and 2 through QT_SCALE_FACTOR, and 2 from a screen of 192 dots per inch.
# At each, the window's device size follows the scale (its proportions kept), it stands in the
# bottom-right corner of the work area without a pixel past it, and the station plays. A screenshot
# of each is kept in SHOTS_FOLDER for a look.
#   scaling_x11_test.sh PROGRAM SHOTS_FOLDER
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/program_lib.sh"
program=$1
shots=$2
e2e_require_environment || exit 1
mkdir -p "$shots"
work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
e2e_start_directory "$work" || { echo "the directory server did not start"; exit 1; }
# Two stations: with one the player selects nothing.
e2e_write_directory "$work" tavenskoe "$(e2e_station "http://$e2e_icecast/tavenskoe" "Ульяновск" "103.5 FM")" \
  "$(e2e_station "http://$e2e_icecast/tavenskoe-aac" "Самара" "99.1 FM")"

screen_width=2560
work_bottom=$((1600 - 40))  # above the tray panel

# run_at NAME DPI [ENV=VALUE...]: one start of the program at a scale, checked, then closed.
run_at() {
  local name=$1 dpi=$2 scale
  shift 2
  scale=$(sed -n 's/^QT_SCALE_FACTOR=//p' <<<"$*")
  scale=${scale:-$(awk -v d="$dpi" 'BEGIN { print d / 96 }')}
  RADIO_DESKTOP_SCREEN=${screen_width}x1600 RADIO_DESKTOP_DPI=$dpi e2e_own_desktop "$work/desktop-$name" ||
    { check "desktop for $name" false; return; }
  e2e_install "$work/$name" "$program" tavenskoe
  e2e_launch "$work/$name" "$@"
  local pid=$e2e_program_pid
  if ! e2e_wait_window "$pid" "$e2e_main_title"; then
    check "$name: main window shown" false
    tail -n 5 "$work/$name/err"
  else
    local expected_width expected_height geometry x y w h
    expected_width=$(awk -v s="$scale" 'BEGIN { printf "%d", 300 * s + 0.5 }')
    expected_height=$(awk -v s="$scale" 'BEGIN { printf "%d", 391 * s + 0.5 }')
    # The window manager places the window after mapping it: wait until it stands still in the corner.
    for _ in $(seq 100); do
      geometry=$(xwininfo -id "$e2e_window" 2>/dev/null)
      x=$(awk '/Absolute upper-left X/ { print $4 }' <<<"$geometry")
      y=$(awk '/Absolute upper-left Y/ { print $4 }' <<<"$geometry")
      w=$(awk '/Width:/ { print $2 }' <<<"$geometry")
      h=$(awk '/Height:/ { print $2 }' <<<"$geometry")
      [ $((x + w)) -ge $((screen_width - 1)) ] && [ $((y + h)) -ge $((work_bottom - 1)) ] && break
      sleep 0.1
    done
    check "$name: ${expected_width}x$expected_height device pixels (got ${w}x$h)" \
      test "$w" -eq "$expected_width" -a "$h" -eq "$expected_height"
    # Logical pixels are rounded to device pixels: one pixel short of the edge is the most it may miss.
    check "$name: right edge at the screen's ($((x + w)) of $screen_width)" \
      test $((x + w)) -le "$screen_width" -a $((x + w)) -ge $((screen_width - 1))
    check "$name: bottom edge on the panel ($((y + h)) of $work_bottom)" \
      test $((y + h)) -le "$work_bottom" -a $((y + h)) -ge $((work_bottom - 1))
    check "$name: the station heard" e2e_wait_tone "$work/$name/out.f32" 440
    # The song line has had time to show the stream's title by now.
    import -window root -crop "$((w + 40))x$((h + 80))+$((x - 20))+$((y - 40))" +repage "$shots/scale-$name.png" 2>/dev/null
  fi
  e2e_stop_pid "$pid"
  RADIO_DESKTOP_STATE=$e2e_desktop_state "$e2e_root/scripts/headless-desktop.sh" stop "$e2e_desktop_display" >/dev/null 2>&1
  e2e_desktop_display=
}

run_at 1.25 96 QT_SCALE_FACTOR=1.25
run_at 1.5 96 QT_SCALE_FACTOR=1.5
run_at 2 96 QT_SCALE_FACTOR=2
run_at dpi192 192

echo "screenshots: $shots"
echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
