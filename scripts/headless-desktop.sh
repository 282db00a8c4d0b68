#!/usr/bin/env bash
# A desktop without a screen for the tests and for screenshots: Xvfb, a window manager (openbox), a
# compositor (xcompmgr) and a tray host (trayer).
#   headless-desktop.sh start [DISPLAY|auto]   prints "export DISPLAY=..." lines for eval; "auto" (the
#                                             default without RADIO_TEST_DISPLAY) lets Xvfb take a free
#                                             display; a display that is taken is an error, never adopted
#   headless-desktop.sh stop  DISPLAY         stops what start started on DISPLAY, nothing else
#   headless-desktop.sh stop-tray DISPLAY     ends the tray host started on DISPLAY (a panel that crashed)
#   headless-desktop.sh start-tray DISPLAY    starts a new tray host there
# State (pid files, logs) lives in $RADIO_DESKTOP_STATE (default /tmp/lumofm-desktop-$UID).
# The screen is $RADIO_DESKTOP_SCREEN device pixels (default 1920x1080) at $RADIO_DESKTOP_DPI dots per
# inch (default 96; Qt takes a higher one from Xft.dpi as its scale, 192 being 2).
set -euo pipefail

cmd=${1:-}
display=${2:-${RADIO_TEST_DISPLAY:-auto}}
state=${RADIO_DESKTOP_STATE:-/tmp/lumofm-desktop-$(id -u)}
start_timeout=${RADIO_DESKTOP_START_TIMEOUT:-20}
screen=${RADIO_DESKTOP_SCREEN:-1920x1080}
dpi=${RADIO_DESKTOP_DPI:-96}
panel_height=40

# An exited process not yet reaped (state Z) counts as gone.
running() { [ -n "$1" ] && awk '{ sub(/^.*\) /, ""); exit $1 == "Z" }' "/proc/$1/stat" 2>/dev/null; }

stop_all() {
  local num=$1 name pidfile pid
  for name in trayer xcompmgr openbox xvfb; do
    pidfile="$state/$name.$num.pid"
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

# fail NUM WHAT LOG: names what did not come up with the last lines of its log, stops the rest.
fail() {
  echo "headless-desktop: $2 did not come up on :$1 within ${start_timeout} s; last lines of $3:" >&2
  tail -n 15 "$3" >&2 2>/dev/null || true
  stop_all "$1"
  exit 1
}

# wait_until NUM WHAT LOG PID COMMAND...: polls COMMAND while PID runs, bounded by the start time-out.
wait_until() {
  local num=$1 what=$2 log=$3 pid=$4
  shift 4
  local deadline=$((SECONDS + start_timeout))
  until "$@"; do
    running "$pid" || fail "$num" "$what (it exited)" "$log"
    [ "$SECONDS" -lt "$deadline" ] || fail "$num" "$what" "$log"
    sleep 0.1
  done
}

start() {
  mkdir -p "$state"
  local num xvfb_pid
  if [ "$display" = auto ]; then
    # Xvfb picks a free display itself and writes its number, so two runs never race for one.
    local numfile
    numfile=$(mktemp "$state/display.XXXXXX")
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -dpi "$dpi" -noreset -nolisten tcp 3>"$numfile" >"$state/xvfb.new.log" 2>&1 &
    xvfb_pid=$!
    local deadline=$((SECONDS + start_timeout))
    until grep -qE '^[0-9]+$' "$numfile" 2>/dev/null; do
      running "$xvfb_pid" || { cat "$state/xvfb.new.log" >&2; echo "headless-desktop: Xvfb did not start" >&2; exit 1; }
      [ "$SECONDS" -lt "$deadline" ] || { kill "$xvfb_pid"; echo "headless-desktop: Xvfb chose no display" >&2; exit 1; }
      sleep 0.1
    done
    num=$(cat "$numfile")
    rm -f "$numfile"
    mv "$state/xvfb.new.log" "$state/xvfb.$num.log"
  else
    num=${display#:}
    if [ -f "$state/xvfb.$num.pid" ] && running "$(cat "$state/xvfb.$num.pid")"; then
      # Ours, from an earlier start with this state folder.
      echo "export DISPLAY=:$num RADIO_TEST_DISPLAY=:$num"
      return 0
    fi
    stop_all "$num"
    # Xvfb itself refuses a display whose lock belongs to a live server and clears a stale one.
    Xvfb ":$num" -screen 0 "${screen}x24" -dpi "$dpi" -noreset -nolisten tcp >"$state/xvfb.$num.log" 2>&1 &
    xvfb_pid=$!
  fi
  echo "$xvfb_pid" >"$state/xvfb.$num.pid"
  local d=:$num
  wait_until "$num" "Xvfb" "$state/xvfb.$num.log" "$xvfb_pid" env DISPLAY=$d xdpyinfo >/dev/null 2>&1
  # Toolkits read the desktop's DPI from this resource, not from the screen's size.
  [ "$dpi" = 96 ] || echo "Xft.dpi: $dpi" | DISPLAY=$d xrdb -merge

  DISPLAY=$d openbox >"$state/openbox.$num.log" 2>&1 &
  local openbox_pid=$!
  echo "$openbox_pid" >"$state/openbox.$num.pid"
  # The window manager first, so that it sees the panel's strut when the panel maps.
  wait_until "$num" "the window manager (openbox)" "$state/openbox.$num.log" "$openbox_pid" \
    bash -c "DISPLAY=$d xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'"
  DISPLAY=$d xcompmgr >"$state/xcompmgr.$num.log" 2>&1 &
  echo $! >"$state/xcompmgr.$num.pid"
  start_tray "$num"
  echo "export DISPLAY=$d RADIO_TEST_DISPLAY=$d"
}

# start_tray NUM: a 40-pixel panel at the bottom edge that holds the tray; openbox keeps windows above it.
# Now and then (about one start in ten on a busy machine) trayer creates its panel and never maps it;
# such a panel is replaced after a few seconds, up to three times.
start_tray() {
  local num=$1 d=:$1 attempt trayer_pid deadline unmapped_since panel
  for attempt in 1 2 3; do
    DISPLAY=$d trayer --edge bottom --align right --widthtype request --height "$panel_height" \
      --SetDockType true --SetPartialStrut true --transparent false --tint 0x202020 \
      >>"$state/trayer.$num.log" 2>&1 &
    trayer_pid=$!
    echo "$trayer_pid" >"$state/trayer.$num.pid"
    deadline=$((SECONDS + start_timeout))
    unmapped_since=
    for (( ; ; )); do
      panel=$(DISPLAY=$d xdotool search --name '^panel$' 2>/dev/null | head -n 1) || true
      # The panel holds the tray selection and shrinks the work area.
      [ -n "$panel" ] && DISPLAY=$d xprop -root _NET_WORKAREA 2>/dev/null |
        grep -q ", $((${screen#*x} - panel_height))" && return 0
      running "$trayer_pid" || fail "$num" "the tray host (trayer, it exited)" "$state/trayer.$num.log"
      [ "$SECONDS" -lt "$deadline" ] || fail "$num" "the tray host (trayer)" "$state/trayer.$num.log"
      if [ -n "$panel" ] && DISPLAY=$d xwininfo -id "$panel" 2>/dev/null | grep -q IsUnMapped; then
        unmapped_since=${unmapped_since:-$SECONDS}
        if [ $((SECONDS - unmapped_since)) -ge 5 ] && [ "$attempt" -lt 3 ]; then
          echo "headless-desktop: trayer left its panel unmapped on $d; starting it again" >>"$state/trayer.$num.log"
          kill "$trayer_pid" 2>/dev/null || true
          for _ in $(seq 50); do running "$trayer_pid" || break; sleep 0.1; done
          continue 2
        fi
      else
        unmapped_since=
      fi
      sleep 0.1
    done
  done
}

# stop_tray NUM: ends the tray host this script started on NUM, as a panel that crashed; the rest of the
# desktop stays, and start-tray brings a new panel.
stop_tray() {
  local num=$1 pidfile="$state/trayer.$1.pid" pid
  [ -f "$state/xvfb.$num.pid" ] && running "$(cat "$state/xvfb.$num.pid")" ||
    { echo "headless-desktop: no desktop of ours on :$num" >&2; exit 1; }
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$pidfile"
  # Gone means its panel window is gone too.
  for _ in $(seq 50); do DISPLAY=:$num xdotool search --name '^panel$' >/dev/null 2>&1 || break; sleep 0.1; done
}

case "$cmd" in
  start) start ;;
  stop)
    [ "$display" != auto ] || { echo "usage: $0 stop DISPLAY" >&2; exit 2; }
    stop_all "${display#:}"
    ;;
  stop-tray | start-tray)
    [ "$display" != auto ] || { echo "usage: $0 $cmd DISPLAY" >&2; exit 2; }
    if [ "$cmd" = stop-tray ]; then stop_tray "${display#:}"; else start_tray "${display#:}"; fi
    ;;
  *)
    echo "usage: $0 start [DISPLAY|auto] | stop DISPLAY | stop-tray DISPLAY | start-tray DISPLAY" >&2
    exit 2
    ;;
esac
