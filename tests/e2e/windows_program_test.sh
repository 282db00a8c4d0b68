#!/usr/bin/env bash
# The Windows program as a user gets it, under Wine: the installer runs silently in a Wine prefix of
# this test's own, on a desktop of its own (Xvfb, window manager, tray host), and the installed
# program plays a tone source of its own through a directory server of its own. Checks where the
# window stands and how the desktop sees it, the tray icon, the sound (SDL's disk driver), the volume
# in Wine's registry, "start with Windows" in the Run key, a second start, --quit, a signed update
# (when UPDATE_KEY is given: the program was built with its public key) and the uninstaller.
#   windows_program_test.sh SETUP.EXE [UPDATE_KEY]
# Needs the demo network's Icecast (scripts/test.sh exports RADIO_TEST_ICECAST and its password).
set -uo pipefail
setup=$1
update_key=${2:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=program_lib.sh
. "$here/program_lib.sh"
# shellcheck source=wine_lib.sh
. "$here/wine_lib.sh"
e2e_require_environment || exit 1
[ -f "$setup" ] || { echo "no installer at $setup" >&2; exit 1; }

work=$(mktemp -d)
shots=${RADIO_TEST_SHOTS:-$e2e_root/build/test-shots}
mkdir -p "$shots"
show_errors() {
  [ "$fail" -eq 0 ] && return
  echo "--- standard error of the program:"
  tail -n 20 "$work"/err* 2>/dev/null
  echo "--- update log:"
  cat "$install/update.log" "$work/update.log" 2>/dev/null
}
trap 'show_errors; e2e_cleanup; wine_cleanup; rm -rf "$work"' EXIT

e2e_own_desktop "$work/desktop" || { echo "the test's desktop did not start" >&2; exit 1; }
wine_prefix "$work" || { echo "the Wine prefix could not be made" >&2; exit 1; }

# A tone of our own on the test command's Icecast, offered by our own directory under the key that the
# installer's url.dat names.
mount=wine-$$
e2e_start_source "$mount" 440 "$work/source.log"
e2e_wait_listeners "$mount" 0 150 || { echo "the tone source did not start:"; e2e_source_log "$work/source.log"; exit 1; }
e2e_start_directory "$work/server" || { echo "the directory server did not start" >&2; exit 1; }
# A second station, so that the start plays the first (with one station the choice is the user's).
e2e_write_directory "$work/server" tavenskoe "$(e2e_station "http://$e2e_icecast/$mount" "Ульяновск" "103.5 FM")" \
  "$(e2e_station "http://$e2e_icecast/tavenskoe-hi" "Самара" "101.0 FM")"
export RADIO_DIRECTORY_HOST=$e2e_directory_host RADIO_UPDATE_HOST=$e2e_directory_host RADIO_STREAMING_HOST=$e2e_icecast
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$(wine_path "$work/out.f32")"

# --- the installer -------------------------------------------------------------------------------
check "the installer runs silently" wine_run 120 "$setup" /S
wine_user=$(id -un)
install=$WINEPREFIX/drive_c/users/$wine_user/AppData/Local/Programs/lumoFM.radio
win_install='C:\users\'$wine_user'\AppData\Local\Programs\lumoFM.radio'
check "the program is installed in the user's programs folder" test -f "$install/lumoFM.radio.exe"
# Explorer shows a program by the icon group in its file (resource type 14), the version dialog reads
# its version resource (type 16).
resource_types=$(x86_64-w64-mingw32-objdump -p "$install/lumoFM.radio.exe" | sed -n '/The .rsrc Resource Directory/,$p' |
  awk '/^0[0-9a-f]+   Entry: ID:/ { print $4 }')
check "the program file carries its icon and its version (resource types: $(echo $resource_types))" \
  bash -c "grep -qx '0x00000e,' <<<'$resource_types' && grep -qx '0x000010,' <<<'$resource_types'"
check "the key file and the audio library lie beside it" \
  test -f "$install/url.dat" -a -f "$install/lumofm-audio.dll" -a -f "$install/lumofm-decoder.dll"

# --- start, window, tray, sound ------------------------------------------------------------------
# start_program [ARG...]: the installed program under Wine, its standard error appended to $work/err.
start_program() {
  # Started here rather than through a function, so that $! is the program's own process.
  env "${wine_locale[@]}" wine "$install/lumoFM.radio.exe" "$@" </dev/null >/dev/null 2>>"$work/err" &
  e2e_program_pid=$!
  e2e_pids+=("$e2e_program_pid")
}
start_program
first=$e2e_program_pid
check "the program starts and shows its window" e2e_wait_window "$first" "$e2e_main_title" 300
main=$e2e_window
read -r _ _ area_w area_h _ < <(xprop -root _NET_WORKAREA | tr -d ',' | awk '{ print $3, $4, $5, $6 }')
geometry=$(xdotool getwindowgeometry "$main")
check "the window stands in the bottom-right corner of the work area (${area_w}x$area_h): $geometry" \
  grep -q "Position: $((area_w - 300)),$((area_h - 391))" <<<"$geometry"
check "the window is 300x391: $geometry" grep -q "Geometry: 300x391" <<<"$geometry"
# Wine shows a stay-on-top tool window without a caption as an override-redirect window: the window
# manager neither lists it in a task bar nor stacks other windows' frames over it on its own.
check "no task-bar button and above managed windows (override-redirect)" \
  bash -c "xwininfo -all -id $main | grep -q 'Override Redirect State: yes'"
# A window opened later over the corner stays below the player: the screen shows the player's dark
# face where both stand, not the other window's white. (Wine keeps it above by itself: the X stacking
# order lists the other window's frame higher.)
xmessage -geometry "400x400+$((area_w - 350))+$((area_h - 350))" "over the player" &
e2e_pids+=($!)
xdotool search --sync --onlyvisible --class Xmessage >/dev/null 2>&1
sleep 1
luma=$(import -window root -crop "1x1+$((area_w - 150))+$((area_h - 200))" -depth 8 -format '%[fx:int(255*luma)]' info: 2>/dev/null)
check "a window opened later over the corner stays below the player (brightness $luma there)" test "${luma:-255}" -lt 100
e2e_stop_pid "${e2e_pids[-1]}"
panel=$(xdotool search --name '^panel$' 2>/dev/null | head -1)
tray_icon() { xwininfo -tree -id "$panel" 2>/dev/null | grep -q '"explorer.exe"'; }
for _ in $(seq 100); do tray_icon && break; sleep 0.1; done
check "the tray icon is in the desktop's tray (Wine's tray window inside the panel)" tray_icon
check "the first station is heard" e2e_wait_tone "$work/out.f32" 440 300
echo "heard: $e2e_last_tone (Hz, RMS; the source's RMS is 0.0625 at full volume, 0.0500 at 80 %)"
import -window root "$shots/windows-main.png" 2>/dev/null

# --- volume in the registry ----------------------------------------------------------------------
settings_key="HKCU\\$win_install\\radio.ini\\settings"
# A click left of the slider's thumb lowers the volume by one step, from 80 to 60.
e2e_click "$main" 100 320
stored_volume() { wine_env reg query "$settings_key" /v volume 2>/dev/null | grep -Eq 'volume +REG_SZ +60'; }
for _ in $(seq 50); do stored_volume && break; sleep 0.2; done
check "the new volume is kept in Wine's registry" stored_volume

# --- start with Windows --------------------------------------------------------------------------
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { wine_env reg query "$run_key" /v tavenskoe 2>/dev/null | grep -F 'REG_SZ'; }
# toggle_autostart: --settings opens the running player's settings; a click on the check box and one
# on OK. The dialog's client area starts below Wine's caption, inside its border.
toggle_autostart() {
  wine_run 30 "$install/lumoFM.radio.exe" --settings || return 1
  e2e_wait_window "$first" "$e2e_box_title" 150 || return 1
  local dialog=$e2e_window height border=4 caption
  height=$(xwininfo -id "$dialog" | awk '/Height:/ { print $2 }')
  caption=$((height - 370 - border))
  e2e_click "$dialog" $((border + 20)) $((caption + 82))
  sleep 0.5
  [ -n "${1:-}" ] && import -window root "$1" 2>/dev/null
  e2e_click "$dialog" $((border + 56)) $((caption + 340))
  for _ in $(seq 50); do xwininfo -id "$dialog" 2>/dev/null | grep -q IsViewable || return 0; sleep 0.1; done
  return 1
}
check "the settings dialog opens and closes with OK" toggle_autostart "$shots/windows-settings.png"
expected="\"$win_install\\lumoFM.radio.exe\""
for _ in $(seq 50); do [ -n "$(run_value)" ] && break; sleep 0.1; done
value=$(run_value | tr -d '\r' | sed 's/^ *tavenskoe *REG_SZ *//')
check "\"start with Windows\" writes the quoted program path to the Run key (got $value)" test "$value" = "$expected"
check "the settings dialog opens and closes with OK again" toggle_autostart
for _ in $(seq 50); do [ -z "$(run_value)" ] && break; sleep 0.1; done
check "turned off, the Run value is gone" test -z "$(run_value)"

# --- a second start ------------------------------------------------------------------------------
e2e_click "$main" 251 18  # the hide picture
for _ in $(seq 50); do xwininfo -id "$main" | grep -q IsUnMapped && break; sleep 0.1; done
check "the hide picture hides the window" bash -c "xwininfo -id $main | grep -q IsUnMapped"
check "a second start ends at once" wine_run 30 "$install/lumoFM.radio.exe"
for _ in $(seq 50); do xwininfo -id "$main" | grep -q IsViewable && break; sleep 0.1; done
check "the second start shows the first one's window" bash -c "xwininfo -id $main | grep -q IsViewable"
check "the first copy still runs" kill -0 "$first"

# --- a signed update -----------------------------------------------------------------------------
if [ -n "$update_key" ]; then
  # Version 9.9.9 brings the same program and a key file with another line: the new key file, the log
  # line and a new copy of the program show that it was installed and the program started again.
  mkdir -p "$work/release"
  cp "$install/lumoFM.radio.exe" "$work/release/"
  chmod 755 "$work/release/lumoFM.radio.exe"
  printf 'tavenskoe\r\nupdated\r\n' >"$work/release/url.dat"
  "$e2e_py" "$e2e_root/scripts/sign-release" sign --key "$update_key" --version 9.9.9 \
    --from "$work/release" --out "$work/server/pictures" >/dev/null
  # The program looks for updates at its start: a new start is asked to quit, and started again.
  wine_run 30 "$install/lumoFM.radio.exe" --quit
  e2e_wait_exit "$first" 150
  code=$?
  check "--quit ends the program with 0 (got $code)" test "$code" -eq 0
  start_program
  first=$e2e_program_pid
  check "the program starts again" e2e_wait_window "$first" "$e2e_main_title" 300
  check "the update is offered" e2e_wait_window "$first" "$e2e_box_title" 300
  import -window root "$shots/windows-update.png" 2>/dev/null
  # "Нет" has the focus: one step back to "Да", and press it.
  xdotool key shift+Tab space
  updated() { grep -q updated "$install/url.dat" 2>/dev/null; }
  for _ in $(seq 300); do updated && break; sleep 0.2; done
  check "the update replaced the program's files" updated
  check "the update log says so" grep -q "Version 9.9.9 is installed" "$install/update.log"
  # The helper starts the program again: a new process, whose window is the only main window on this
  # test's own display.
  restarted() {
    local w p
    for w in $(xdotool search --onlyvisible --name "^lumo\.FM player$" 2>/dev/null); do
      p=$(xprop -id "$w" _NET_WM_PID 2>/dev/null | awk '{ print $3 }')
      [ -n "$p" ] && [ "$p" != "$first" ] && { first=$p; return 0; }
    done
    return 1
  }
  again=false
  for _ in $(seq 450); do restarted && again=true && break; sleep 0.2; done
  check "the program was started again after the update" $again
fi

# --- quit and uninstall --------------------------------------------------------------------------
check "--quit is handed to the running program" wine_run 30 "$install/lumoFM.radio.exe" --quit
# The program that the update helper started again is not this shell's child: only its end is seen.
for _ in $(seq 150); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
check "the program has ended" bash -c "! kill -0 $first 2>/dev/null"
cp "$install/update.log" "$work/update.log" 2>/dev/null  # the uninstaller removes it
uninstaller=$install/uninstall.exe
check "the uninstaller is there" test -f "$uninstaller"
# The uninstaller copies itself away and returns at once unless told the folder it removes (_?=).
wine_run 120 "$uninstaller" /S "_?=$win_install"
rm -f "$install/uninstall.exe"  # what _?= leaves, as Windows' own uninstall would remove it
check "nothing of the program is left in its folder" bash -c "[ ! -e '$install' ] || [ -z \"\$(ls -A '$install')\" ]"
check "the Apps list no longer names it" \
  bash -c "! WINEPREFIX='$WINEPREFIX' wine reg query 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\lumoFM.radio' >/dev/null 2>&1"
check "the user's settings stay in the registry" stored_volume

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
