#!/usr/bin/env bash
# A desktop without a screen for the tests and for screenshots: Xvfb, a window manager (openbox), a
# compositor (xcompmgr) and a tray host (trayer).
#   headless-desktop.sh start [DISPLAY]   prints "export DISPLAY=..." lines for eval
#   headless-desktop.sh stop  [DISPLAY]
# State (pid files) lives in $RADIO_DESKTOP_STATE (default /tmp/lumofm-desktop-$UID).
set -euo pipefail

cmd=${1:-}
display=${2:-${RADIO_TEST_DISPLAY:-:97}}
state=${RADIO_DESKTOP_STATE:-/tmp/lumofm-desktop-$(id -u)}
num=${display#:}

stop_all() {
  for name in trayer xcompmgr openbox xvfb; do
    pidfile="$state/$name.$num.pid"
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$pidfile"
  done
}

case "$cmd" in
  start)
    mkdir -p "$state"
    if [ -f "$state/xvfb.$num.pid" ] && kill -0 "$(cat "$state/xvfb.$num.pid")" 2>/dev/null; then
      echo "export DISPLAY=$display"
      exit 0
    fi
    stop_all
    rm -f "/tmp/.X$num-lock"
    Xvfb "$display" -screen 0 1920x1080x24 -noreset -nolisten tcp >"$state/xvfb.$num.log" 2>&1 &
    echo $! >"$state/xvfb.$num.pid"
    for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on $display" >&2; exit 1; }
    DISPLAY=$display openbox >"$state/openbox.$num.log" 2>&1 &
    echo $! >"$state/openbox.$num.pid"
    DISPLAY=$display xcompmgr >"$state/xcompmgr.$num.log" 2>&1 &
    echo $! >"$state/xcompmgr.$num.pid"
    # A 40-pixel panel at the bottom edge that holds the tray; openbox keeps windows above it.
    DISPLAY=$display trayer --edge bottom --align right --widthtype request --height 40 \
      --SetDockType true --SetPartialStrut true --transparent false --tint 0x202020 \
      >"$state/trayer.$num.log" 2>&1 &
    echo $! >"$state/trayer.$num.pid"
    # Wait until the window manager and the tray host own their selections.
    for _ in $(seq 100); do
      if DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
         DISPLAY=$display xprop -root _NET_WORKAREA 2>/dev/null | grep -q ', 1040'; then break; fi
      sleep 0.1
    done
    echo "export DISPLAY=$display"
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: $0 start|stop [DISPLAY]" >&2
    exit 2
    ;;
esac
