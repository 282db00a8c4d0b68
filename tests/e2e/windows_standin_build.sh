#!/usr/bin/env bash
# Makes a stand-in Windows build folder for tests/e2e/windows_installer_test.sh where the real cross
# build of the player is not at hand: small PE files under the program's names in BUILD_DIR/bin that
# import the same libraries from the Windows stack (scripts/build-windows-stack.sh) as the real ones,
# so packaging walks the same DLLs, plus a test executable that must not be packaged.
# The stand-in lumoFM.radio.exe prints the version for --version; without arguments it runs until
# "lumoFM.radio.exe --quit" (a named event) or 120 s; with --ignore-quit it runs 120 s whatever comes.
# Running, it prints "running".
#   tests/e2e/windows_standin_build.sh BUILD_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stack=${LUMOFM_WINDOWS_STACK:-${XDG_CACHE_HOME:-$HOME/.cache}/lumofm/windows-stack}
out=$1
mkdir -p "$out/bin" "$out/standin-src"
out=$(cd "$out" && pwd)
src=$out/standin-src
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

prefix() { # the last finished folder of a component
  local d p=
  for d in "$stack/$1"-*-r*; do
    [ -f "$d/.installed" ] && p=$d
  done
  [ -n "$p" ] || { echo "no finished $1 in $stack (scripts/build-windows-stack.sh $1)" >&2; exit 1; }
  echo "$p"
}
qt=$(prefix qtbase) curl=$(prefix curl) sdl=$(prefix sdl2) ffmpeg=$(prefix ffmpeg) sodium=$(prefix libsodium)

cat >"$src/program.cpp" <<CPP
#include <windows.h>

#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QWidget>
#include <cstdio>
#include <cstring>

extern "C" int sodium_init(void);

int main(int argc, char** argv) {
  if (argc > 100) {  // never: only makes the imports of the real program
    QWidget window;
    window.show();
    QLocalSocket socket;
    socket.abort();
    return sodium_init();
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("$version\n");
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--quit") == 0) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"lumofm-standin-quit");
    if (event) SetEvent(event);
    return 0;
  }
  std::printf("running\n");
  std::fflush(stdout);
  if (argc == 2 && std::strcmp(argv[1], "--ignore-quit") == 0) {
    Sleep(120000);
    return 0;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"lumofm-standin-quit");
  WaitForSingleObject(event, 120000);
  return 0;
}
CPP
cat >"$src/audio.c" <<'C'
const char* curl_version(void);
void SDL_GetVersion(void*);
__declspec(dllexport) const void* standin_audio(void) { SDL_GetVersion(0); return curl_version(); }
C
cat >"$src/decoder.c" <<'C'
unsigned avformat_version(void), avcodec_version(void), avutil_version(void), swresample_version(void);
__declspec(dllexport) unsigned standin_decoder(void) {
  return avformat_version() ^ avcodec_version() ^ avutil_version() ^ swresample_version();
}
C
printf 'int main(void) { return 0; }\n' >"$src/helper.c"

cxx=x86_64-w64-mingw32-g++-posix cc=x86_64-w64-mingw32-gcc-posix
$cxx -std=c++17 -O1 -Wno-attributes -s -I"$qt/include" -o "$out/bin/lumoFM.radio.exe" "$src/program.cpp" \
  -L"$qt/lib" -lQt6Widgets -lQt6Network -lQt6Core -L"$sodium/lib" -lsodium
$cc -O1 -s -static -o "$out/bin/lumofm-update-helper.exe" "$src/helper.c"
$cc -O1 -s -shared -o "$out/bin/lumofm-audio.dll" "$src/audio.c" -L"$curl/lib" -lcurl -L"$sdl/lib" -lSDL2
$cc -O1 -s -shared -o "$out/bin/lumofm-decoder.dll" "$src/decoder.c" -L"$ffmpeg/lib" \
  -lavformat -lavcodec -lswresample -lavutil
cp "$out/bin/lumofm-update-helper.exe" "$out/bin/settings_test.exe"
printf 'tavenskoe\n' >"$out/bin/url.dat"
echo "stand-in build in $out/bin (version $version)"
