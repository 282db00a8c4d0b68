#!/usr/bin/env bash
# The Windows side: cross-builds with MinGW-w64 every module that needs none of Qt, libcurl, FFmpeg,
# SDL, gumbo and libsodium, with its tests, and runs those tests under Wine in a prefix made for this
# run only. Prints the time each step took. Arguments go to ctest. Where the cross compiler or Wine is
# missing it says so and skips, or fails when RADIO_REQUIRE_WINDOWS is set (CI sets it).
#   scripts/test-windows.sh [--build-only] [CTEST ARGUMENTS...]
set -euo pipefail
build_only=
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=${RADIO_WINDOWS_BUILD_DIR:-$root/build-mingw}

missing=()
for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres wine wineboot wineserver; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=("/usr/src/googletest")
if [ ${#missing[@]} -ne 0 ]; then
  # CI must not pass on a machine where this part silently did not run.
  if [ -n "${RADIO_REQUIRE_WINDOWS:-}" ]; then
    echo "Windows side FAILED: not installed: ${missing[*]} (scripts/install-deps.sh installs them)"
    exit 1
  fi
  echo "Windows side SKIPPED: not installed: ${missing[*]} (scripts/install-deps.sh installs them)"
  exit 0
fi

started=$SECONDS
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DRADIO_CORE_ONLY=ON \
  -DRADIO_WARNINGS_AS_ERRORS=ON -DRADIO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
# Paths relative to the checkout in the cache's keys, so another checkout or build folder hits too.
CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=true cmake --build "$build" -j"$(nproc)"
built=$SECONDS
[ -z "$build_only" ] || exit 0

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/lumofm-wine.XXXXXX")
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# Wine takes the ANSI code page from the locale's language: Russian gives 1251, the code page of the
# broadcaster's machines. The locale must exist, or Wine cannot name files outside ASCII: where the
# system has none, one is made once in the build folder.
wine_env=(env LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8)
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
  mkdir -p "$build/locale"
  [ -d "$build/locale/ru_RU.UTF-8" ] || localedef -i ru_RU -f UTF-8 "$build/locale/ru_RU.UTF-8"
  wine_env+=(LOCPATH="$build/locale")
fi
"${wine_env[@]}" wineboot -i >/dev/null 2>&1
booted=$SECONDS

"${wine_env[@]}" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
echo "Windows side: cross build $((built - started)) s, Wine prefix $((booted - built)) s," \
  "tests under Wine $((SECONDS - booted)) s"
