#!/usr/bin/env bash
# The whole Windows program: cross-builds it against the Windows stack that
# scripts/build-windows-stack.sh made once (it is not built here), packs the zip and the installer
# (scripts/package-windows.sh) and runs the installer and the program under Wine
# (tests/e2e/windows_*_test.sh). Where there is no stack it prints one line saying so and succeeds:
# the core-only Windows tests (scripts/test-windows.sh) run either way.
#   scripts/test-windows-full.sh [--build-only]
# The program's tests need the demo network's Icecast and password in the environment, as
# scripts/test.sh exports them. The build's update key is a test key of its own, made once in the
# build folder, so that the test can sign an update the program accepts.
set -euo pipefail
build_only=
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${RADIO_WINDOWS_FULL_BUILD_DIR:-$root/build-windows}
stack=${LUMOFM_WINDOWS_STACK:-${XDG_CACHE_HOME:-$HOME/.cache}/lumofm/windows-stack}

if [ ! -f "$stack/stack.cmake" ]; then
  # Said once, by the run of the tests rather than the build before it.
  [ -n "$build_only" ] ||
    echo "Full Windows tests: SKIPPED, no Windows stack in $stack (scripts/build-windows-stack.sh builds it once, about three hours on 2 cores)"
  exit 0
fi

started=$SECONDS
key=$build/update-test.key
mkdir -p "$build"
[ -f "$key" ] || scripts/sign-release keygen --key "$key" >/dev/null
public_key=$(scripts/sign-release pubkey --key "$key")
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$stack/stack.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRADIO_BUILD_TESTS=OFF -DRADIO_WARNINGS_AS_ERRORS=ON -DRADIO_UPDATE_PUBLIC_KEY="$public_key" \
  "${launcher[@]}" >/dev/null
# Paths relative to the checkout in the cache's keys, so another checkout or build folder hits too.
CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true cmake --build "$build" -j"$(nproc)"
scripts/package-windows.sh "$build" "$build/package" >/dev/null
built=$SECONDS
[ -z "$build_only" ] || exit 0

setup=$(ls "$build"/package/lumoFM.radio-*-setup.exe)
status=0
for test in windows_installer_test windows_program_test; do
  began=$SECONDS
  case $test in
    windows_installer_test) args=("$build" "$build/package") ;;
    windows_program_test) args=("$setup" "$key") ;;
  esac
  if "tests/e2e/$test.sh" "${args[@]}" >"$build/$test.log" 2>&1; then
    echo "$test: passed in $((SECONDS - began)) s"
  else
    echo "$test: FAILED after $((SECONDS - began)) s; its output:"
    cat "$build/$test.log"
    status=1
  fi
done
echo "Full Windows tests: cross build and packing $((built - started)) s, tests under Wine $((SECONDS - built)) s," \
  "installer $(du -k "$setup" | cut -f1) KiB"
exit "$status"
