#!/usr/bin/env bash
# The real program against a station that sends a new title after every byte of audio (icy-metaint: 1)
# for a minute, on a session bus of its own where a listener follows the media controls' changes as a
# desktop does: its resident memory every 10 s, and how long a `--quit` takes at the end (the hand-over
# waits for the window's event loop).
#   bench/title_flood.sh [PROGRAM] [SECONDS]
# Needs DISPLAY (a headless desktop: eval "$(scripts/headless-desktop.sh start)") and xdotool.
set -uo pipefail
# shellcheck source=../tests/e2e/program_lib.sh
. "$(dirname "$0")/../tests/e2e/program_lib.sh"
program=${1:-$e2e_root/build/bin/lumoFM.radio}
seconds=${2:-60}
[ -n "${DISPLAY:-}" ] || { echo "needs DISPLAY" >&2; exit 1; }
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT

dbus-daemon --session --nofork --print-address=3 --address="unix:path=$work/bus" 3>"$work/bus-address" &
e2e_pids+=($!)
for _ in $(seq 50); do [ -s "$work/bus-address" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus-address")
export DBUS_SESSION_BUS_ADDRESS
dbus-monitor "type='signal',interface='org.freedesktop.DBus.Properties'" >/dev/null 2>&1 &
e2e_pids+=($!)

port=$(e2e_free_port)
"$e2e_py" - "$port" "$e2e_root/tests/audio/fixtures/tone440.mp3" <<'PY' &
import itertools, socket, sys, threading
port, audio = int(sys.argv[1]), open(sys.argv[2], "rb").read()
def serve(conn):
    try:
        conn.recv(4096)
        conn.sendall(b"ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Flood\r\nicy-metaint: 1\r\n\r\n")
        for n in itertools.count():
            text = ("StreamTitle='Artist - Song %d';" % n).encode()
            blocks = (len(text) + 15) // 16
            conn.sendall(audio[n % len(audio):n % len(audio) + 1] + bytes([blocks]) + text.ljust(blocks * 16, b"\0"))
    except OSError:
        pass
listener = socket.create_server(("127.0.0.1", port))
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
e2e_pids+=($!)
e2e_wait_port "$port" || { echo "the flood server did not start" >&2; exit 1; }

e2e_start_directory "$work"
e2e_write_directory "$work" flood "$(e2e_station "http://127.0.0.1:$port/" "Поток" "1 FM")" \
  "$(e2e_station "http://127.0.0.1:$port/" "Другой" "2 FM")"
e2e_install "$work" "$program" flood
e2e_launch "$work" RADIO_DIRECTORY_HOST="$e2e_directory_host" RADIO_STREAMING_HOST=127.0.0.1:1 \
  RADIO_UPDATE_HOST=127.0.0.1:1
pid=$e2e_program_pid
window=
for _ in $(seq 200); do
  window=$(xdotool search --pid "$pid" --onlyvisible 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "no window"; cat "$work/err"; exit 1; }
echo "title flood against $program for $seconds s"
printf '%6s %12s\n' "second" "resident KiB"
for ((t = 0; t <= seconds; t += 10)); do
  printf '%6d %12s\n' "$t" "$(e2e_rss_kb "$pid")"
  [ "$t" -lt "$seconds" ] && sleep 10
done
began=$EPOCHREALTIME
env XDG_CONFIG_HOME="$work/config" "$work/install/lumoFM.radio" --quit
for _ in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$pid" 2>/dev/null; then
  echo "still running 30 s after --quit"
else
  echo "ended $(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", (b - a) * 1000 }') ms after --quit"
fi
