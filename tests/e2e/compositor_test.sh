#!/usr/bin/env bash
# The real program under a real Wayland compositor, headless, against the demo network's Icecast:
#   sway          sway's headless backend with XWayland: the player runs on X through XWayland
#   kwin          KDE's kwin_wayland, virtual backend, with XWayland
#   mutter        GNOME's mutter, headless with a virtual monitor, with XWayland
#   mutter-nested mutter in an X server of the test's own (Xvfb), which shows what it composes
#   wayland-only  sway without XWayland: the player runs as a Wayland client
#   wayland-only-mutter  mutter nested without XWayland: a Wayland client under GNOME's compositor
#   wayland-only-kwin    kwin_wayland without XWayland: a Wayland client under KDE's compositor
# Each run starts its own compositor and session bus, reads where the window stands and how big it is as
# the desktop reports it (X properties on XWayland, sway's tree), takes a screenshot (left in
# RADIO_TEST_LOGS, default a temporary folder, to be looked at), checks the window's corners there, the
# tray or the path without one, and that the first station is heard.
# Exit code 77 (skipped) only where the compositor cannot start on this machine, with the reason.
# Usage: compositor_test.sh sway|kwin|mutter|mutter-nested|wayland-only|wayland-only-mutter|wayland-only-kwin PROGRAM
set -uo pipefail
kind=$1
program=$2
# shellcheck source=program_lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/program_lib.sh"

[ -n "$e2e_icecast" ] && [ -n "${RADIO_TEST_ICECAST_SOURCE_PASSWORD:-}" ] ||
  { echo "needs the demo network: run through scripts/test.sh"; exit 1; }
skip() { echo "SKIPPED: $kind: $*"; exit 77; }

work=$(mktemp -d)
# The compositor may run as another user: it must reach its folder.
chmod 755 "$work"
logs=${RADIO_TEST_LOGS:-$work}
mkdir -p "$logs"
comp_pid=
stop_compositor() {
  # Its process group: the compositor, XWayland and whatever it started.
  [ -z "$comp_pid" ] || { kill -TERM -- "-$comp_pid" 2>/dev/null; e2e_stop_pid "$comp_pid"; kill -KILL -- "-$comp_pid" 2>/dev/null; }
  comp_pid=
}
show_errors() {
  [ "$fail" -eq 0 ] && return
  echo "--- standard error of the program:"
  tail -n 20 "$work/run/err" 2>/dev/null
  echo "--- last lines of the compositor's log:"
  tail -n 20 "$work/compositor.log" 2>/dev/null
}
trap 'show_errors; e2e_cleanup; stop_compositor; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY QT_QPA_PLATFORM XDG_SESSION_TYPE XDG_CURRENT_DESKTOP

# sway refuses to run as root; as root every sway process runs as the system's unprivileged user.
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
user_owns() { [ ${#as_user[@]} -eq 0 ] || chown -R nobody:nogroup "$@"; }

# A session bus of the run's own that the compositor's user may use too (the tray host is theirs).
sed 's|<policy context="default">|<policy context="default">\n    <allow user="*"/>|' \
  "$e2e_root/tests/support/session-bus.conf" >"$work/bus.conf"
/usr/bin/dbus-daemon --config-file="$work/bus.conf" --address="unix:path=$work/bus" --nofork --nopidfile \
  >/dev/null 2>&1 &
e2e_pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
chmod 777 "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/bus
bus_call() { dbus-send --session --print-reply "$@" 2>/dev/null; }

# The compositor's home and runtime folder; its session's variables land in $home/session.env, written
# by a command the compositor starts, so that they are the ones its clients get.
home=$work/compositor
runtime=$home/runtime
mkdir -p "$home/shot" && mkdir -m 700 "$runtime"
printf '#!/bin/sh\nenv > "%s.new" && mv "%s.new" "%s"\nexec sleep 600\n' \
  "$home/session.env" "$home/session.env" "$home/session.env" >"$home/session-env.sh"
chmod 755 "$home/session-env.sh"
# The X server sockets' folder, where no X server ran yet on this machine.
[ -d /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null

# What lies around the window (sway's background, another window under KWin and mutter): the corners
# show it.
desktop_rgb="64,128,32"

start_sway() {
  local xwayland=$1
  command -v sway >/dev/null && command -v grim >/dev/null || skip "sway or grim is not installed (scripts/install-deps.sh)"
  [ "$xwayland" = disable ] || command -v Xwayland >/dev/null || skip "Xwayland is not installed (scripts/install-deps.sh)"
  cat >"$home/sway.config" <<EOF
xwayland $xwayland
output HEADLESS-1 resolution 1920x1080 position 0 0 bg #408020 solid_color
default_border none
exec $home/session-env.sh
bar {
  position bottom
  tray_output *
}
EOF
  user_owns "$home"
  "${as_user[@]}" test -x "$home" ||
    { echo "sway's user (nobody) cannot enter $home: set TMPDIR to a folder it can reach (e.g. /tmp)"; exit 1; }
  setsid env -i HOME="$home" PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$home/sway.config" \
    </dev/null >"$work/compositor.log" 2>&1 &
  comp_pid=$!
}

start_kwin() {
  local options=("$@")
  command -v kwin_wayland >/dev/null || skip "kwin_wayland is not installed (scripts/install-deps.sh)"
  [ ${#options[@]} -eq 0 ] || command -v Xwayland >/dev/null || skip "Xwayland is not installed (scripts/install-deps.sh)"
  # Debian gives kwin_wayland a file capability (CAP_SYS_RESOURCE); where that capability is not in the
  # machine's bounding set (containers) the kernel refuses to run it at all. A copy has no capability,
  # which a headless run does not need.
  cp /usr/bin/kwin_wayland "$work/kwin_wayland"
  # The screenshot interface, otherwise only for the desktop's own screenshot tools.
  setsid env XDG_RUNTIME_DIR="$runtime" KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    "$work/kwin_wayland" --virtual "${options[@]}" --socket wayland-kwin --width 1920 --height 1080 \
    "$home/session-env.sh" </dev/null >"$work/compositor.log" 2>&1 &
  comp_pid=$!
}

start_mutter() {
  command -v mutter >/dev/null || skip "mutter is not installed (scripts/install-deps.sh)"
  command -v Xwayland >/dev/null || skip "Xwayland is not installed (scripts/install-deps.sh)"
  setsid env XDG_RUNTIME_DIR="$runtime" mutter --headless --virtual-monitor 1920x1080 --wayland \
    --wayland-display wayland-mutter -- "$home/session-env.sh" </dev/null >"$work/compositor.log" 2>&1 &
  comp_pid=$!
}

# GNOME's compositor nested in an X server of the test's own, which therefore holds the composed
# screen: the same window management as headless, and a screenshot of what mutter draws.
start_mutter_nested() {
  local options=("$@")
  command -v mutter >/dev/null || skip "mutter is not installed (scripts/install-deps.sh)"
  command -v Xwayland >/dev/null || skip "Xwayland is not installed (scripts/install-deps.sh)"
  e2e_private_display "$work" || skip "no X server to nest mutter in"
  host_display=$DISPLAY
  unset DISPLAY
  setsid env DISPLAY="$host_display" XDG_RUNTIME_DIR="$runtime" MUTTER_DEBUG_DUMMY_MODE_SPECS=1920x1080 \
    mutter --nested --wayland "${options[@]}" --wayland-display wayland-mutter -- "$home/session-env.sh" </dev/null \
    >"$work/compositor.log" 2>&1 &
  comp_pid=$!
}

case "$kind" in
  sway) start_sway force ;;
  wayland-only) start_sway disable ;;
  kwin) start_kwin --xwayland ;;
  wayland-only-kwin) start_kwin ;;
  mutter) start_mutter ;;
  mutter-nested) start_mutter_nested ;;
  wayland-only-mutter) start_mutter_nested --no-x11 ;;
  *) echo "usage: $0 sway|kwin|mutter|mutter-nested|wayland-only|wayland-only-mutter|wayland-only-kwin PROGRAM" >&2; exit 2 ;;
esac
for _ in $(seq 300); do
  [ -s "$home/session.env" ] && break
  kill -0 "$comp_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$home/session.env" ]; then
  reason=$(grep -v '^ *$' "$work/compositor.log" | tail -n 5)
  skip "the compositor did not start here; the last lines of its log: $reason"
fi
session() { sed -n "s/^$1=//p" "$home/session.env"; }
wayland=$(session WAYLAND_DISPLAY)
[ "${wayland:0:1}" = / ] || wayland=$runtime/$wayland
x_display=$(session DISPLAY)
# Nested without XWayland, DISPLAY is the host's.
[ "$kind" != wayland-only-mutter ] || x_display=
x_auth=$(session XAUTHORITY)
echo "$kind: Wayland socket $wayland, XWayland ${x_display:-none}"
# The tools of this test speak to the compositor's X server, if any.
if [ -n "$x_display" ]; then
  export DISPLAY=$x_display
  [ -z "$x_auth" ] || export XAUTHORITY=$x_auth
  if [ "$kind" = sway ] && [ ${#as_user[@]} -gt 0 ]; then
    # XWayland lets in its own user only: that user lets the test's in, as a desktop user would.
    for _ in $(seq 100); do
      env DISPLAY="$x_display" "${as_user[@]}" xhost "+si:localuser:$(id -un)" >/dev/null 2>&1 && break
      sleep 0.1
    done
  fi
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
sway_msg() { env SWAYSOCK="$(session SWAYSOCK)" "${as_user[@]}" swaymsg "$@"; }

# The station: a tone source of the test's own, as the directory's first station.
own_mount=e2e-$kind-$$
tone=660
e2e_start_source "$own_mount" "$tone" "$work/source.log"
e2e_start_directory "$work/server" || { echo "the test's directory server did not start"; exit 1; }
e2e_write_directory "$work/server" e2e "$(e2e_station "http://$e2e_icecast/$own_mount" "Тест" "88.0 FM")" \
  "$(e2e_station "http://$e2e_icecast/tavenskoe" "Ульяновск" "103.5 FM")"
e2e_wait_listeners "$own_mount" 0 || { echo "the test's own source did not come up: $(e2e_source_log "$work/source.log")"; exit 1; }

# The tray host: swaybar's StatusNotifierWatcher, there before the player starts (Qt looks once).
watcher=
if [ "$kind" = sway ] || [ "$kind" = wayland-only ]; then
  for _ in $(seq 100); do
    bus_call --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher |
      grep -q true && { watcher=yes; break; }
    sleep 0.1
  done
  check "the bar's tray (a StatusNotifierWatcher) is on the bus" test -n "$watcher"
fi

e2e_install "$work/run" "$program" e2e
# The player's own runtime folder: the compositor's may belong to another user.
mkdir -m 700 "$work/player-runtime"
e2e_env=(WAYLAND_DISPLAY="$wayland" XDG_RUNTIME_DIR="$work/player-runtime")
[ -z "$x_display" ] || e2e_env+=(DISPLAY="$x_display")
[ -z "$x_auth" ] || e2e_env+=(XAUTHORITY="$x_auth")
# screen_shot FILE: the whole screen as the compositor shows it.
screen_shot() {
  case "$kind" in
    sway | wayland-only)
      env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland" "${as_user[@]}" grim "$home/shot/screen.png" &&
        cp "$home/shot/screen.png" "$1"
      ;;
    kwin | wayland-only-kwin)
      # KWin's screenshot service (the desktop's screenshot tools use it) writes a file and names it.
      local taken
      taken=$(bus_call --dest=org.kde.KWin /Screenshot org.kde.kwin.Screenshot.screenshotFullscreen boolean:false |
        sed -n 's/^ *string "\(.*\)"$/\1/p')
      [ -n "$taken" ] && mv "$taken" "$1"
      ;;
    mutter-nested | wayland-only-mutter)
      # ffmpeg reads the screen through shared memory: ImageMagick's import takes seconds while mutter draws.
      ffmpeg -hide_banner -loglevel error -nostdin -y -f x11grab -video_size 1920x1080 -i "$host_display" \
        -frames:v 1 "$1" 2>>"$work/compositor.log"
      ;;
    *) return 1 ;;
  esac
}
# Neither mutter nor KWin tells where a Wayland window stands: the window is what changed on the screen.
case "$kind" in wayland-only-mutter | wayland-only-kwin) screen_shot "$work/before.png" ;; esac
e2e_start_program "$work/run" "$work/run/install/lumoFM.radio"
pid=$e2e_program_pid
launch_env=("${e2e_env[@]}")
e2e_env=()
# another_start WHAT [ARG...]: a second start with the first one's settings, which hands ARG over to
# the running copy and must end with 0.
another_start() {
  local what=$1 got
  shift
  e2e_env=("${launch_env[@]}")
  e2e_start_program "$work/run" "$work/run/install/lumoFM.radio" "$@"
  e2e_env=()
  e2e_wait_exit "$e2e_program_pid" 300
  got=$?
  check "$what ends with 0 (got $got)" test "$got" -eq 0
}
check "the first station is heard ($tone Hz)" e2e_wait_tone "$work/run/out.f32" "$tone" 300
check "the player is on the media controls' bus (MPRIS)" bash -c \
  "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames | grep -q org.mpris.MediaPlayer2.lumofm"

# Where the window stands, as the desktop reports it: "X Y WIDTH HEIGHT".
window_rect=
if [ -n "$x_display" ]; then
  check "the window is shown on XWayland" e2e_wait_window "$pid" "$e2e_main_title" 300
  win=$e2e_window
  # The window manager places the window once it has mapped it.
  previous='' X='' Y='' WIDTH='' HEIGHT=''
  for _ in $(seq 30); do
    eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
    window_rect="$X $Y $WIDTH $HEIGHT"
    [ "$window_rect" = "$previous" ] && break
    previous=$window_rect
    sleep 0.2
  done
  state=$(xprop -id "$win" _NET_WM_STATE 2>/dev/null)
  echo "$kind: the X window stands at $window_rect; $state"
fi
if [ "$kind" = sway ] || [ "$kind" = wayland-only ]; then
  # sway's own view of its windows: place, size and the protocol the window speaks.
  tree_rect() {
    sway_msg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(n):
    yield n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        yield from walk(c)
for n in walk(json.load(sys.stdin)):
    if n.get("pid") == int(sys.argv[1]) and n.get("name") == sys.argv[2] and n.get("visible"):
        r = n["rect"]
        print(r["x"], r["y"], r["width"], r["height"], n.get("shell"), n.get("type"))
        break
else:
    sys.exit(1)' "$pid" "$e2e_main_title"
  }
  for _ in $(seq 150); do tree=$(tree_rect) && break; sleep 0.1; done
  echo "$kind: sway's tree: ${tree:-no window}"
  read -r tx ty tw th shell node_type <<<"${tree:-}"
  want_shell=xwayland
  [ "$kind" = sway ] || want_shell=xdg_shell
  check "sway shows the window as $want_shell (${tree:-none})" test "${shell:-}" = "$want_shell"
  check "sway floats the window, 300x391 (${tree:-none})" test "${node_type:-}|${tw:-}x${th:-}" = "floating_con|300x391"
  [ -n "$window_rect" ] || window_rect="${tx:-0} ${ty:-0} ${tw:-0} ${th:-0}"
  sway_check=$window_rect
  [ "$kind" = wayland-only ] || check "sway's place is the X window's ($sway_check / ${tx:-} ${ty:-} ${tw:-} ${th:-})" \
    test "$sway_check" = "${tx:-} ${ty:-} ${tw:-} ${th:-}"
fi
if [ "$kind" = wayland-only-mutter ] || [ "$kind" = wayland-only-kwin ]; then
  for _ in $(seq 50); do
    screen_shot "$work/now.png"
    changed=$(convert "$work/before.png" "$work/now.png" -compose difference -composite -fuzz 2% -format '%@' info: 2>/dev/null)
    [[ "$changed" =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] &&
      window_rect="${BASH_REMATCH[3]} ${BASH_REMATCH[4]} ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    [ "$window_rect" = "${previous:-}" ] && break
    previous=$window_rect
    sleep 0.2
  done
  echo "$kind: the window stands at $window_rect on the screen"
fi
read -r wx wy ww wh <<<"${window_rect:-0 0 0 0}"
check "the window is 300x391 ($window_rect)" test "${ww}x${wh}" = 300x391
case "$kind" in
  kwin | mutter | mutter-nested)
    # No panel: the whole screen is the work area, and the window stands in its bottom-right corner.
    check "the window stands in the bottom-right corner ($window_rect)" test "$wx $wy" = "1620 689"
    check "the window stays on top ($state)" grep -q _NET_WM_STATE_ABOVE <<<"$state"
    check "the window has no task-bar button ($state)" grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$state"
    # Another window, opened over the player's place and made the active one, stays below it; its
    # colour is what the window's corners show in the screenshot.
    xmessage -bg "#408020" -fg "#408020" -geometry 600x700+1300+380 -name cover " " >/dev/null 2>&1 &
    e2e_pids+=($!)
    cover=
    for _ in $(seq 100); do cover=$(xdotool search --onlyvisible --classname "^cover$" 2>/dev/null | head -n 1) && [ -n "$cover" ] && break; sleep 0.1; done
    [ -z "$cover" ] || timeout 5 xdotool windowactivate --sync "$cover" >/dev/null 2>&1
    sleep 0.5
    # _NET_CLIENT_LIST_STACKING lists the windows from the bottom up.
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
    order=$(/usr/bin/python3 -c 'import sys; ids = [int(w, 16) for w in sys.argv[1].split()]
print("above" if int(sys.argv[2]) in ids and int(sys.argv[3]) in ids and ids.index(int(sys.argv[2])) > ids.index(int(sys.argv[3])) else "not above")' \
      "$stacking" "$win" "${cover:-0}")
    check "the window stays above the active window (stacking $stacking; player $win, other ${cover:-none})" \
      test "$order" = above
    desktop_rgb="64,128,32"
    ;;
esac

# The screenshot, and the window's corners and middle in it.
shot=$logs/compositor-$kind.png
rm -f "$shot"
sleep 1  # the first frames after the window maps
if [ "$kind" = mutter ]; then
  # Mutter alone (GNOME Shell holds the screenshot service) offers none, nor does its rootless X server
  # give the screen: the window as the X server holds it, which is what mutter composes.
  import -window "$win" "$shot" 2>>"$work/compositor.log"
else
  screen_shot "$shot"
fi
pixel() { convert "$shot" -format "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]" -crop "1x1+$1+$2" info: 2>/dev/null; }
# Close in every channel: the compositor may blend the edge.
near() {
  local a=$1 b=$2
  /usr/bin/python3 -c 'import sys; a, b = (list(map(int, s.split(","))) for s in sys.argv[1:3]); sys.exit(max(abs(x - y) for x, y in zip(a, b)) > 24)' "$a" "$b"
}
if [ -n "$x_display" ]; then
  # The shape the X server gives the compositor: corners cut, the skin inside.
  shape=$(/usr/bin/python3 "$e2e_lib_dir/x_shape.py" "$win" 0,0 299,0 0,390 299,390 150,200 | tr '\n' ' ')
  check "the window's shape cuts its corners ($shape)" test "$shape" = "0,0 out 299,0 out 0,390 out 299,390 out 150,200 in "
fi
if [ "$kind" = mutter ]; then
  check "a picture of the window was taken ($shot)" test -s "$shot"
elif check "a screenshot was taken ($shot)" test -s "$shot"; then
  echo "$kind: screenshot $shot"
  corner=$(pixel "$wx" "$wy")
  beside=$(pixel $((wx - 3)) "$wy")
  middle=$(pixel $((wx + 150)) $((wy + 200)))
  echo "$kind: pixels: window corner $corner, desktop beside it $beside, window middle $middle"
  check "the window's corner shows the desktop ($corner, beside it $beside)" near "$corner" "$beside"
  check "the window's middle is the skin, not the desktop ($middle)" bash -c "$(declare -f near); ! near '$middle' '$beside'"
  # mutter's and KWin's own background, where the test sets none.
  [ "$kind" = wayland-only-mutter ] || [ "$kind" = wayland-only-kwin ] ||
    check "what lies beside the window has the colour set ($beside)" near "$beside" "$desktop_rgb"
fi

# The tray, or the path without one.
if [ -n "$watcher" ]; then
  items=$(bus_call --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems)
  check "the tray icon is registered with the bar ($(tr -s ' \n' ' ' <<<"$items"))" grep -q 'string "' <<<"$items"
elif [ "$kind" = wayland-only-mutter ] || [ "$kind" = wayland-only-kwin ]; then
  # No tray host on Wayland: the hide picture hides the window, a second start brings it back. KWin's
  # virtual screen has no pointer to click with: there, only the second start.
  skin=$middle
  showing() {  # showing yes|no: until the window's middle is (not) the skin
    local now
    for _ in $(seq 30); do
      screen_shot "$work/now.png"
      now=$(convert "$work/now.png" -format "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]" \
        -crop "1x1+$((wx + 150))+$((wy + 200))" info: 2>/dev/null)
      if near "$now" "$skin"; then [ "$1" = yes ] && return 0; else [ "$1" = no ] && return 0; fi
      sleep 0.2
    done
    return 1
  }
  if [ "$kind" = wayland-only-mutter ]; then
    DISPLAY=$host_display xdotool mousemove $((wx + 251)) $((wy + 18)) click 1
    check "the hide picture hides the window" showing no
  fi
  another_start "a second start"
  check "and the window is back where it was" showing yes
else
  # No tray host: the hide picture hides the window, a second start brings it back, where it was.
  e2e_click "$win" 251 18
  check "the hide picture hides the window" bash -c \
    "for _ in \$(seq 50); do ! xwininfo -id $win | grep -q IsViewable && exit 0; sleep 0.1; done; exit 1"
  another_start "a second start"
  check "and the window is back" e2e_wait_window "$pid" "$e2e_main_title" 100
  X='' Y=''
  eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)"
  check "at its place ($X $Y)" test "$X $Y" = "$wx $wy"
fi

if [ "$kind" = wayland-only-mutter ]; then
  # The city list pops up above the selection arrow, translucent over the desktop, with its shadow:
  # clicked through the X server mutter runs in.
  screen_shot "$work/before-list.png"
  DISPLAY=$host_display xdotool mousemove $((wx + 147)) $((wy + 55)) click 1
  sleep 1
  list_shot=$logs/compositor-$kind-cities.png
  screen_shot "$list_shot"
  # Where the screen changed: "WIDTHxHEIGHT+X+Y", the list with its shadow.
  changed=$(convert "$work/before-list.png" "$list_shot" -compose difference -composite -fuzz 2% -format '%@' info: 2>/dev/null)
  echo "$kind: the city list changed the screen at $changed; screenshot $list_shot"
  check "the city list pops up ($changed)" grep -qE '^[0-9]{3}x[0-9]{3}\+' <<<"$changed"
  DISPLAY=$host_display xdotool key Escape
fi

if [ "$kind" = wayland-only ]; then
  # The rest of what a listener does, on Wayland alone: the settings dialog through a second start,
  # which the running copy takes over.
  another_start "--settings to the running copy" --settings
  settings_shown() {
    for _ in $(seq 100); do
      sway_msg -t get_tree | grep -qF "\"name\": \"$e2e_box_title\"" && return 0
      sleep 0.1
    done
    return 1
  }
  check "the running copy shows its settings dialog" settings_shown
  settings_shot=$logs/compositor-$kind-settings.png
  env XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland" "${as_user[@]}" grim "$home/shot/settings.png" &&
    cp "$home/shot/settings.png" "$settings_shot" && echo "$kind: screenshot with the dialog $settings_shot"
fi

# The close picture ends the player with 0.
if [ -n "$x_display" ]; then
  e2e_close "$win"
else
  # No pointer to click with on Wayland here: the media controls' quit.
  bus_call --dest=org.mpris.MediaPlayer2.lumofm /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit >/dev/null
fi
e2e_wait_exit "$pid" 100
got=$?
check "the player ends with 0 (got $got)" test "$got" -eq 0

echo "$kind: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
