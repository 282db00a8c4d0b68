#!/usr/bin/env bash
# Builds the Debian package lumofm_<version>_amd64.deb in a release tree of its own, with self-update
# switched off (the package manager updates the program), and prints the package's path.
#   scripts/build-deb.sh [BUILD_DIR]        (default: build-deb beside build/)
# Extra CMake settings can be passed in RADIO_DEB_CMAKE_ARGS.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-deb}

args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DRADIO_BUILD_TESTS=OFF -DRADIO_SELF_UPDATE=OFF -DRADIO_PROGRAM_DIR=lib/lumofm)
# With ccache, a tree at the same depth as build/ shares its compiled objects (paths relative to the
# checkout, the tree's own folder not hashed).
if command -v ccache >/dev/null; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
fi
# shellcheck disable=SC2206  # word splitting of the extra settings is wanted
args+=(${RADIO_DEB_CMAKE_ARGS:-})

mkdir -p "$build"
cmake -S "$root" -B "$build" "${args[@]}" >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 || { tail -n 50 "$build/build.log" >&2; exit 1; }
rm -f "$build"/lumofm_*.deb
(cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/lumofm_*_amd64.deb
