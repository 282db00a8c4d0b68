#!/usr/bin/env bash
# Smoke test of scripts/demo-network.sh: a second demo network on free ports with its own state
# folder, checked from the outside the way the player and the tests use it, then stopped.
set -euo pipefail

root=${RADIO_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
script=$root/scripts/demo-network.sh

work=$(mktemp -d /tmp/demo-network-test.XXXXXX)
chmod 755 "$work" # the Icecast user must be able to enter it
export RADIO_DEMO_STATE=$work/state
read -r RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT < <(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])')
export RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT RADIO_DEMO_TITLE_INTERVAL=2
ice=127.0.0.1:$RADIO_DEMO_ICECAST_PORT
web=127.0.0.1:$RADIO_DEMO_HTTP_PORT

cleanup() {
  "$script" stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
passes=0
check() { # check DESCRIPTION COMMAND...
  if "${@:2}"; then
    passes=$((passes + 1))
  else
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
http_code() { curl -s -o /dev/null --max-time 5 -w '%{http_code}' "$1"; }

check "status fails before start" bash -c "! '$script' status >/dev/null"
check "start" "$script" start
check "second start is harmless" "$script" start
check "status succeeds when all runs" "$script" status

env_file=$RADIO_DEMO_STATE/env
check "env file names the server" grep -qx "RADIO_TEST_ICECAST=$ice" "$env_file"
check "env file has a source password" grep -qE '^RADIO_TEST_ICECAST_SOURCE_PASSWORD=[A-Za-z0-9]{16,}$' "$env_file"
check "env file has an admin password" grep -qE '^RADIO_TEST_ICECAST_ADMIN_PASSWORD=[A-Za-z0-9]{16,}$' "$env_file"
check "env file is private" test "$(stat -c %a "$env_file")" = 600

# Directory server: the three keys, an unknown key, a key that tries to leave the folder.
dir=$(curl -s --max-time 5 "http://$web/radio/?radio=tavenskoe")
check "directory lists three stations on our ports" /usr/bin/python3 -c '
import json, sys
d = json.loads(sys.argv[1])
assert d["name"] == "Тавенское радио"
assert [s["city"] for s in d["stations"]] == ["Ульяновск", "Самара", "Казань"]
assert all(s["url"].startswith("http://" + sys.argv[2] + "/tavenskoe") for s in d["stations"])
assert all(s["ad_logo"].startswith("http://" + sys.argv[3] + "/pictures/") for s in d["stations"])
' "$dir" "$ice" "$web"
check "directory content type" contains "$(curl -s -D - -o /dev/null "http://$web/radio/?radio=single")" \
  "Content-Type: application/json; charset=utf-8"
check "empty directory" contains "$(curl -s "http://$web/radio/?radio=empty")" '"stations": []'
for key in nope ../directory/tavenskoe ''; do
  check "unknown key '$key' is 404" test "$(http_code "http://$web/radio/?radio=$key")" = 404
done
check "pictures are PNG" contains "$(curl -s "http://$web/pictures/phone-ulyanovsk.png" | head -c 8 | od -An -tx1)" \
  "89 50 4e 47 0d 0a 1a 0a"
check "missing picture is 404" test "$(http_code "http://$web/pictures/none.png")" = 404

# Streams: name and bit rate headers, ICY metadata with a UTF-8 title.
for mb in tavenskoe:128 tavenskoe-aac:64 tavenskoe-hi:128 tavenskoe-hq:320; do
  m=${mb%%:*}
  curl -s --max-time 2 -H 'Icy-MetaData: 1' -D "$work/h" -o "$work/body" "http://$ice/$m" || true
  check "/$m sends icy-br ${mb#*:}" grep -q "^icy-br:${mb#*:}"$'\r' "$work/h"
  check "/$m sends its name" grep -q '^icy-name:Тавенское радио — ' "$work/h"
  check "/$m carries a title" grep -aq "StreamTitle='" "$work/body"
done

# The status page in the layout the listener count reads.
page=$(curl -s --max-time 5 "http://$ice/")
check "status page has a block per mount" /usr/bin/python3 -c '
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(); self.stack = []; self.h3 = []; self.cells = []; self.text = None
    def handle_starttag(self, tag, attrs):
        self.stack.append((tag, dict(attrs).get("class")))
        if tag in ("h3", "td"): self.text = ""
    def handle_endtag(self, tag):
        if tag == "h3": self.h3.append((self.text, [c for t, c in self.stack[:-1]]))
        if tag == "td": self.cells.append(self.text.strip())
        while self.stack and self.stack.pop()[0] != tag: pass
    def handle_data(self, d):
        if self.text is not None: self.text += d
p = P(); p.feed(sys.argv[1])
mounts = [t.split()[-1] for t, ctx in p.h3 if "roundcont" in ctx and "newscontent" in ctx]
assert mounts[:3] == ["/tavenskoe", "/tavenskoe-aac", "/tavenskoe-hi"], mounts
i = p.cells.index("Current Listeners:")
assert p.cells[i + 1].isdigit(), p.cells[i + 1]
' "$page"
check "stock status page kept" test "$(http_code "http://$ice/status-new.xsl")" = 200

# Titles change by themselves (every 2 s here).
title() {
  curl -s --max-time 3 "http://$ice/status-json.xsl" | /usr/bin/python3 -c '
import json, sys
src = json.load(sys.stdin)["icestats"]["source"]
print(next(s.get("title", "") for s in src if s["listenurl"].endswith("/tavenskoe")))'
}
first=$(title)
sleep 3
check "titles change: '$first'" test -n "$first" -a "$(title)" != "$first"

# A stalled source is frozen for the time asked, then goes on by itself.
hq=$(cut -d' ' -f1 "$RADIO_DEMO_STATE/run/source-tavenskoe-hq.pid")
"$script" stall tavenskoe-hq 4 &
stall=$!
frozen() { grep -q '^State:.*T' "/proc/$hq/status"; }
# Seen while the stall lasts, however late a busy machine runs the script.
for _ in $(seq 30); do frozen && break; sleep 0.1; done
check "stall freezes the source" frozen
wait "$stall"
check "stall returns success" test $? -eq 0
check "the stalled source runs again" bash -c "grep -q '^State:.*[RS]' /proc/$hq/status"
check "stall of an unknown mount fails" bash -c "! '$script' stall nope 1 2>/dev/null"

# A source that dies comes back with the next start; the others keep running.
pid=$(cut -d' ' -f1 "$RADIO_DEMO_STATE/run/source-tavenskoe-hi.pid")
keep=$(cut -d' ' -f1 "$RADIO_DEMO_STATE/run/icecast.pid")
kill "$pid"
for _ in $(seq 100); do [ -e "/proc/$pid" ] || break; sleep 0.05; done
check "status notices a dead source" bash -c "! '$script' status >/dev/null"
check "start revives it" "$script" start
check "server kept running" test "$(cut -d' ' -f1 "$RADIO_DEMO_STATE/run/icecast.pid")" = "$keep"

pids=$(cat "$RADIO_DEMO_STATE"/run/*.pid | cut -d' ' -f1)
check "stop" "$script" stop
left=""
gone() { [ ! -e "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
for p in $pids; do
  # A process that has exited but is not yet reaped (state Z) is gone for good. One still inside its
  # exit (its command line already empty) gets a moment to finish it.
  for _ in $(seq 40); do gone "$p" && break; sleep 0.05; done
  gone "$p" || left="$left $p:$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null || true)($(grep '^State:' "/proc/$p/status" 2>/dev/null))"
done
check "nothing left running:$left" test -z "$left"
check "ports closed" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$RADIO_DEMO_ICECAST_PORT) 2>/dev/null"
check "status fails after stop" bash -c "! '$script' status >/dev/null"
check "passwords gone" test ! -e "$env_file"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
