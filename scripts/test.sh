#!/usr/bin/env bash
# Builds everything and runs every test: installs the Debian packages it needs, cross-builds the
# Windows side and runs its tests under Wine (scripts/test-windows.sh), starts a headless
# desktop (Xvfb, openbox, xcompmgr, trayer) and the local demo network, runs ctest, stops both.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRADIO_BUILD_TESTS=ON
cmake --build build -j"$jobs"

# The same demo network as scripts/run.sh (the status page's port is fixed): one already running is
# used as it is and left running.
export RADIO_DEMO_STATE=${RADIO_DEMO_STATE:-/tmp/lumofm-demo-$(id -u)}
demo_was_running=
scripts/demo-network.sh status >/dev/null 2>&1 && demo_was_running=1
export RADIO_DESKTOP_STATE=${RADIO_DESKTOP_STATE:-/tmp/lumofm-test-desktop-$(id -u)}
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$root/build/xdg-runtime}
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

cleanup() {
  [ -n "$demo_was_running" ] || "$root/scripts/demo-network.sh" stop >/dev/null 2>&1 || true
  "$root/scripts/headless-desktop.sh" stop "$RADIO_TEST_DISPLAY" >/dev/null 2>&1 || true
}
export RADIO_TEST_DISPLAY=${RADIO_TEST_DISPLAY:-:97}
trap cleanup EXIT

# The fuzz targets' short bounded runs (the corpora also replay inside ctest).
scripts/fuzz.sh "${RADIO_FUZZ_SECONDS:-10}"

# The Windows side: the MinGW-w64 cross build and its tests under Wine (a note instead where the
# packages cannot be installed).
scripts/test-windows.sh

eval "$(scripts/headless-desktop.sh start "$RADIO_TEST_DISPLAY")"
scripts/demo-network.sh start
set -a
# shellcheck disable=SC1091
. "$RADIO_DEMO_STATE/env"
set +a

ctest --test-dir build --output-on-failure -j"$jobs" "$@"
