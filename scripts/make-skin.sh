#!/usr/bin/env bash
# Draws the window's pictures (src/ui/skin/*.png at 1x and @2x, tray and launcher icons) and the demo
# network's advertising pictures (scripts/demo/pictures/) with our own generator, scripts/skin/.
#   make-skin.sh [PREVIEW_DIR]    with PREVIEW_DIR, also writes skin-preview-1x/2x.png there
# The outputs are committed; run this only after changing the generator.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2046  # pkg-config prints several words on purpose
g++ -std=c++20 -O1 -fPIC -o "$work/make_skin" "$root/scripts/skin/make_skin.cpp" \
  $(pkg-config --cflags --libs Qt6Gui)

mkdir -p "$root/src/ui/skin" "$root/scripts/demo/pictures"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work "$work/make_skin" \
  "$root/src/ui/skin" "$root/scripts/demo/pictures" ${1:+"$1"}
echo "skin written to src/ui/skin/, demo pictures to scripts/demo/pictures/"
