#!/usr/bin/env bash
# Builds everything and runs every test: installs the Debian packages it needs, starts a headless
# desktop (Xvfb, openbox, xcompmgr, trayer) on a free display and a demo network of its own on free
# ports, then runs ctest in parallel and, beside it, the sanitizer runs (scripts/sanitize.sh), the
# Windows tests under Wine (scripts/test-windows.sh) and the fuzz targets for a fixed number of inputs
# (scripts/fuzz.sh --fixed), and stops what it started. Each part beside ctest writes a log of its own
# (build/test-logs/PART.log), printed when the part fails; any failing part fails the command.
# Nothing it uses is shared with another run: two copies may run side by side.
#   scripts/test.sh [CTEST ARGUMENTS...]
# Environment: RADIO_TEST_DISPLAY (a display to start the desktop on; default: a free one),
# RADIO_FUZZING=0 (no fuzzing), RADIO_SANITIZE=0 (no sanitizer builds), RADIO_SKIP_DEPS=1 (no apt).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

[ -n "${RADIO_SKIP_DEPS:-}" ] || scripts/install-deps.sh
jobs=$(nproc)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Paths relative to the checkout in ccache's keys, so that a fresh clone reuses what another compiled.
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRADIO_BUILD_TESTS=ON "${launcher[@]}"
cmake --build build -j"$jobs"
fuzzing=${RADIO_FUZZING:-1}
[ "$fuzzing" = 0 ] || scripts/fuzz.sh --build
sanitize=${RADIO_SANITIZE:-1}
[ "$sanitize" = 0 ] || scripts/sanitize.sh --build-only
scripts/test-windows.sh --build-only
# The whole program for Windows, its zip and installer, where the Windows stack has been built once.
scripts/test-windows-full.sh --build-only
# The package test's release tree, with the package test's own settings, so that the test itself only
# packs and installs (it is skipped without root, and then nothing needs building).
if [ "$(id -u)" -eq 0 ]; then
  RADIO_DEB_CMAKE_ARGS="-DRADIO_NETWORK_KEY=tavenskoe" scripts/build-deb.sh "$root/build-deb" >/dev/null
fi

began=$SECONDS
# Everything this run starts keeps its state here; the Icecast user must be able to enter it.
run_dir=$(mktemp -d /tmp/lumofm-test.XXXXXX)
chmod 755 "$run_dir"
export RADIO_DEMO_STATE=$run_dir/demo RADIO_DEMO_START_TIMEOUT=${RADIO_DEMO_START_TIMEOUT:-60}
export RADIO_DESKTOP_STATE=$run_dir/desktop
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$root/build/xdg-runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
display=

bus_pid=
declare -A part_pid=()
cleanup() {
  local pid
  # A part still running (the command was interrupted): its whole process group.
  for pid in "${part_pid[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${part_pid[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$root/scripts/demo-network.sh" stop >/dev/null 2>&1 || true
  [ -z "$bus_pid" ] || kill "$bus_pid" 2>/dev/null || true
  [ -z "$display" ] || "$root/scripts/headless-desktop.sh" stop "$display" >/dev/null 2>&1 || true
  rm -rf "$run_dir"
}
trap cleanup EXIT

# A session bus of this run's own: without one, libdbus starts a bus by itself where the desktop's
# launcher (dbus-x11) is installed, and a user's bus would show the test players in the desktop's media
# controls. Tests that need a bus of their own still start one.
# Its configuration has no service folders, so nothing of the host's is activated on it either.
dbus-daemon --config-file="$root/tests/support/session-bus.conf" --address="unix:path=$run_dir/bus" \
  --nofork --nopidfile >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 50); do [ -S "$run_dir/bus" ] && break; sleep 0.1; done
[ -S "$run_dir/bus" ] || { echo "scripts/test.sh: the session bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=unix:path=$run_dir/bus

desktop=$(scripts/headless-desktop.sh start "${RADIO_TEST_DISPLAY:-auto}") ||
  { echo "scripts/test.sh: the headless desktop did not start (its reason above)" >&2; exit 1; }
eval "$desktop"
display=$DISPLAY

# Free ports for the demo network. Another program may take one before Icecast binds it; the
# network then refuses to start and we pick again.
free_ports() {
  /usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])'
}
for attempt in 1 2 3; do
  read -r RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT < <(free_ports)
  export RADIO_DEMO_ICECAST_PORT RADIO_DEMO_HTTP_PORT
  scripts/demo-network.sh start && break
  [ "$attempt" -lt 3 ] || exit 1
done
set -a
# shellcheck disable=SC1091
. "$RADIO_DEMO_STATE/env"
set +a

# The parts that need no ctest slot run beside ctest, each in a process group of its own (so that an
# interrupted run can end it whole) with its output in its own log. They use the cores that ctest's
# tests leave idle while they wait on real time; the fuzzing, whose outcome does not depend on its
# speed, gives way to the rest.
logs=$root/build/test-logs
rm -rf "$logs"
mkdir -p "$logs"
parts=()
start_part() {
  local name=$1
  shift
  setsid bash -c 'began=$SECONDS; "$@"; rc=$?; echo "$0: exit code $rc after $((SECONDS - began)) s"; exit $rc' \
    "$name" "$@" </dev/null >"$logs/$name.log" 2>&1 &
  part_pid[$name]=$!
  parts+=("$name")
}
# The program built with AddressSanitizer and with ThreadSanitizer, closed in every phase.
[ "$sanitize" = 0 ] || start_part sanitize scripts/sanitize.sh
# The Windows side: the MinGW-w64 cross build and its tests under Wine (a note instead where the
# packages cannot be installed).
start_part windows scripts/test-windows.sh
# Fuzzing from the corpus in the repository, the same inputs every run; a finding fails the command.
[ "$fuzzing" = 0 ] || start_part fuzz nice -n 10 scripts/fuzz.sh --fixed

status=0
# Twice as many tests as cores: most of them wait on real time (sound plays at its own speed, sources
# drop and come back, time limits run out) rather than compute, so one per core leaves the cores idle.
# The suite passes with both cores kept busy by other work, which this is well within.
ctest --test-dir build --output-on-failure -j"$((jobs * 2))" "$@" || status=$?
ctest_seconds=$((SECONDS - began))
# The installer and the installed program under Wine (one line saying they were skipped where there is
# no Windows stack). They start once ctest is done: beside it, Wine's load made the tests that watch
# the window's event loop and the sanitizer runs' time limits miss.
start_part windows-full scripts/test-windows-full.sh

summary="ctest and servers $ctest_seconds s"
for name in "${parts[@]}"; do
  rc=0
  wait "${part_pid[$name]}" || rc=$?
  unset "part_pid[$name]"
  if [ "$rc" -eq 0 ]; then
    echo "--- $name: passed"
    # The part's own summary lines: sanitizer rows, Windows timings, each fuzz target's figures.
    grep -E '^(asan|tsan|Windows side|Full Windows tests|windows_[a-z_]+_test|fuzz [a-z_0-9]+):' "$logs/$name.log" || true
  else
    echo "--- $name: FAILED (exit code $rc); its log, $logs/$name.log:"
    cat "$logs/$name.log"
    status=1
  fi
  summary+=", $(tail -n 1 "$logs/$name.log" | sed 's/: exit code [0-9]* after / /')"
done
echo "test command: $((SECONDS - began)) s after the build ($summary)"
exit $status
