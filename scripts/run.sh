#!/usr/bin/env bash
# Builds the player and runs it on its main job against the local demo network (Icecast with three
# stations, the directory and the pictures on loopback). Stops the demo network when the player ends.
# Without a desktop (no DISPLAY) the player runs on a headless one; see the README for screenshots.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target lumofm -j"$(nproc)"

# The key file names the network; the demo network serves "tavenskoe".
[ -f build/bin/url.dat ] || printf 'tavenskoe\r\n' >build/bin/url.dat

# A demo network that was already running (another player, the tests) is left running.
demo_was_running=
scripts/demo-network.sh status >/dev/null 2>&1 && demo_was_running=1
cleanup() {
  [ -n "${RADIO_KEEP_DEMO:-}$demo_was_running" ] || "$root/scripts/demo-network.sh" stop >/dev/null 2>&1 || true
  [ -z "${headless:-}" ] || "$root/scripts/headless-desktop.sh" stop "$headless" >/dev/null 2>&1 || true
}
trap cleanup EXIT
scripts/demo-network.sh start

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=${RADIO_RUN_DISPLAY:-:98}
  desktop=$(scripts/headless-desktop.sh start "$headless") ||
    { echo "scripts/run.sh: the headless desktop did not start (its reason above)" >&2; exit 1; }
  eval "$desktop"
  # No sound card to speak of: record what would be heard.
  export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-disk}
  export SDL_DISKAUDIOFILE=${SDL_DISKAUDIOFILE:-$root/build/lumofm-output.f32}
  echo "No desktop: running on the headless display $DISPLAY; sound goes to $SDL_DISKAUDIOFILE (written anew when playing starts again after a pause)."
  echo "Screenshot: DISPLAY=$DISPLAY import -window root shot.png"
fi
mkdir -p "${XDG_RUNTIME_DIR:=/tmp/lumofm-runtime-$(id -u)}" && chmod 700 "$XDG_RUNTIME_DIR" && export XDG_RUNTIME_DIR
build/bin/lumoFM.radio
