#!/usr/bin/env bash
# Builds the libraries the player links, for 64-bit Windows, from Debian's source packages of the very
# versions the Linux build uses, with Debian's MinGW-w64 GCC (posix threads): qtbase (Core, Gui,
# Widgets, Network, the windows platform plugin), FFmpeg (only the containers and codecs a station is
# played in), SDL2, libcurl (Windows' own TLS, Schannel), libsodium and gumbo; RapidJSON's headers and
# zlib come as Debian packages them. Each component goes to its own folder in a cache outside the
# checkout, named by its Debian version and this script's recipe revision, and is built only when that
# folder has no stamp of a finished install. At the end it writes stack.cmake, a toolchain file that
# finds all of them, and stack.env for a shell. Not part of the test command: the first run takes
# over an hour.
#   scripts/build-windows-stack.sh [--check] [COMPONENT...]
# COMPONENT: zlib rapidjson libsodium gumbo curl sdl2 ffmpeg qtbase (default: all, in that order).
# --check: after building, compile a small program against each component and run it under Wine.
# LUMOFM_WINDOWS_STACK: the cache folder (default ${XDG_CACHE_HOME:-~/.cache}/lumofm/windows-stack).
# LUMOFM_STACK_JOBS: parallel jobs (default: the number of cores). LUMOFM_STACK_KEEP=1 keeps sources
# and build folders.
set -euo pipefail

# A component's recipe revision: raise it when its options change; its folder name changes with it,
# so that component alone is built again.
declare -A recipe=([zlib]=1 [rapidjson]=1 [libsodium]=2 [gumbo]=1 [curl]=1 [sdl2]=1 [ffmpeg]=1 [qtbase]=1)
triple=x86_64-w64-mingw32
all=(zlib rapidjson libsodium gumbo curl sdl2 ffmpeg qtbase)

check=
if [ "${1:-}" = --check ]; then check=1; shift; fi
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
for c in "${wanted[@]}"; do
  case " ${all[*]} " in *" $c "*) ;; *) echo "unknown component: $c (one of: ${all[*]})" >&2; exit 2 ;; esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${LUMOFM_WINDOWS_STACK:-${XDG_CACHE_HOME:-$HOME/.cache}/lumofm/windows-stack}
jobs=${LUMOFM_STACK_JOBS:-$(nproc)}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
started=$SECONDS

say() { printf '[%s +%ss] %s\n' "$(date +%H:%M:%S)" "$((SECONDS - started))" "$*"; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# --- the build machine's packages ---------------------------------------------------------------
host_pkgs=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  nasm ninja-build cmake make pkg-config dpkg-dev qt6-base-dev qt6-base-dev-tools rapidjson-dev
  autoconf automake libtool)
missing=()
for p in "${host_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# apt-get source needs a deb-src entry; add one beside each binary entry of the deb822 list.
sources_list=/etc/apt/sources.list.d/debian.sources
need_update=
# shellcheck disable=SC2016 # apt's own placeholder, not the shell's
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
  if [ -f "$sources_list" ] && ! grep -q '^Types:.*deb-src' "$sources_list"; then
    say "adding deb-src to $sources_list"
    $sudo sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources_list"
  elif [ ! -f "$sources_list" ] && [ -f /etc/apt/sources.list ] && ! grep -q '^deb-src' /etc/apt/sources.list; then
    say "adding deb-src lines to /etc/apt/sources.list"
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $sudo tee -a /etc/apt/sources.list >/dev/null
  fi
  need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ -n "$need_update" ]; then
  say "installing: ${missing[*]:-(package lists only)}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  [ ${#missing[@]} -eq 0 ] ||
    $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- versions -------------------------------------------------------------------------------------
# component → Debian source package, and the package of the Linux build whose version it follows.
declare -A src_of=([zlib]=zlib [rapidjson]=rapidjson [libsodium]=libsodium [gumbo]=gumbo-parser
  [curl]=curl [sdl2]=libsdl2 [ffmpeg]=ffmpeg [qtbase]=qt6-base)
declare -A bin_of=([zlib]=libz-mingw-w64-dev [rapidjson]=rapidjson-dev [libsodium]=libsodium-dev
  [gumbo]=libgumbo-dev [curl]=libcurl4-openssl-dev [sdl2]=libsdl2-dev [ffmpeg]=libavcodec-dev
  [qtbase]=qt6-base-dev)
declare -A version prefix
source_version() {
  local bin=$1 src=$2 v
  # The installed package's source version is what the Linux build compiles against.
  v=$(dpkg-query -W -f='${source:Version}' "$bin" 2>/dev/null || true)
  if [ -z "$v" ]; then
    v=$(apt-cache showsrc --only-source "$src" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1)
  fi
  [ -n "$v" ] || { echo "no Debian version found for $src" >&2; exit 1; }
  echo "$v"
}
for c in "${all[@]}"; do
  version[$c]=$(source_version "${bin_of[$c]}" "${src_of[$c]}")
  # Folder names without the epoch, and only characters every tool takes in a path.
  v=${version[$c]#*:}
  prefix[$c]=$cache/$c-${v//[^A-Za-z0-9.-]/_}-r${recipe[$c]}
done

# --- helpers ---------------------------------------------------------------------------------------
is_done() { [ -f "${prefix[$1]}/.installed" ]; }

# Unpacks the source package (Debian's patches applied) to $cache/src and prints its folder.
fetch_source() {
  local c=$1 src=${src_of[$1]} ver=${version[$1]}
  local dir=$cache/src/$c-${ver//[^A-Za-z0-9.-]/_}
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$dir.tmp"
    mkdir -p "$dir.tmp"
    say "$c ${ver}: fetching the Debian source package $src" >&2
    (cd "$dir.tmp" && apt-get source -qq "$src=$ver" >"$dir.tmp/apt.log" 2>&1) || {
      echo "apt-get source $src=$ver failed:" >&2
      grep '^E:' "$dir.tmp/apt.log" >&2 || tail -n 5 "$dir.tmp/apt.log" >&2
      rm -rf "$dir.tmp"
      exit 1
    }
    rm -f "$dir.tmp/apt.log"
    mv "$(find "$dir.tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dir"
    rm -rf "$dir.tmp"
    touch "$dir/.unpacked"
  fi
  echo "$dir"
}

# The stack's toolchain file: the compilers, and every component's folder as a root to search.
write_toolchain() {
  local file=$1 roots="/usr/$triple" pc="" c
  for c in "${all[@]}"; do
    roots+=" ${prefix[$c]}"
    pc+="${pc:+:}${prefix[$c]}/lib/pkgconfig"
  done
  cat >"$file" <<EOF
# Written by scripts/build-windows-stack.sh: cross build for 64-bit Windows with
# Debian's MinGW-w64 (posix threads) against the libraries in this cache.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH $roots)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH ${roots#* })
# The build machine's Qt of the same version runs moc, rcc and uic.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
# Only the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "$pc")
# Where the DLLs a program needs at run time are: the components' and the compiler's own.
set(LUMOFM_WINDOWS_DLL_DIRS $(for c in "${all[@]}"; do printf '%s/bin ' "${prefix[$c]}"; done)/usr/$triple/lib /usr/lib/gcc/$triple/12-posix)
EOF
}

# Runs a build step quietly into a log; on failure shows the log's end.
run_logged() {
  local log=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    echo "FAILED: $*" >&2
    tail -n 40 "$log" >&2
    echo "(whole log: $log)" >&2
    return 1
  fi
}

cross_env=("CC=$triple-gcc-posix" "CXX=$triple-g++-posix" "AR=$triple-ar" "RANLIB=$triple-ranlib"
  "STRIP=$triple-strip" "WINDRES=$triple-windres" "RC=$triple-windres")

# --- components ------------------------------------------------------------------------------------
# Each build_X installs into $p; $b is a fresh build folder, $log its log.

# cmake_configure NAME SOURCE [OPTION...]: a Ninja cross build of component NAME from SOURCE in $b,
# to be installed into $p.
cmake_configure() {
  local name=$1 s=$2
  shift 2
  say "$name ${version[$name]}: configuring"
  run_logged "$log" cmake -S "$s" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$p" "$@"
}

# cmake_build_install NAME: builds what cmake_configure set up and installs it stripped.
cmake_build_install() {
  say "$1 ${version[$1]}: building"
  run_logged "$log" cmake --build "$b" -j"$jobs"
  run_logged "$log" cmake --install "$b" --strip
}

build_zlib() {
  # Debian builds zlib for MinGW-w64 itself: headers and import library in the toolchain's sysroot,
  # the DLL from libz-mingw-w64. A copy here gives the stack one place for everything.
  mkdir -p "$p/include" "$p/lib/pkgconfig" "$p/bin"
  cp /usr/$triple/include/zlib.h /usr/$triple/include/zconf.h "$p/include/"
  cp /usr/$triple/lib/libz.dll.a "$p/lib/"
  cp /usr/$triple/lib/zlib1.dll "$p/bin/"
  cat >"$p/lib/pkgconfig/zlib.pc" <<EOF
prefix=$p
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: zlib
Description: zlib compression library
Version: ${version[zlib]%%[+-]*}
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_rapidjson() {
  # Headers only, the same for every target.
  mkdir -p "$p/include" "$p/lib/cmake/RapidJSON" "$p/lib/pkgconfig"
  cp -r /usr/include/rapidjson "$p/include/"
  cat >"$p/lib/cmake/RapidJSON/RapidJSONConfig.cmake" <<'EOF'
get_filename_component(RAPIDJSON_INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../include" ABSOLUTE)
set(RapidJSON_INCLUDE_DIRS "${RAPIDJSON_INCLUDE_DIRS}")
EOF
  cat >"$p/lib/pkgconfig/RapidJSON.pc" <<EOF
prefix=$p
includedir=\${prefix}/include

Name: RapidJSON
Description: A fast JSON parser/generator for C++ with both SAX/DOM style API
Version: 1.1.0
Cflags: -I\${includedir}
EOF
}

build_libsodium() {
  local s
  s=$(fetch_source libsodium)
  # Debian's source has no configure script: Debian's build makes it (autogen.sh would also fetch
  # config.sub from the network).
  if [ ! -x "$s/configure" ]; then
    say "libsodium ${version[libsodium]}: autoreconf"
    (cd "$s" && run_logged "$log" autoreconf -fi)
  fi
  say "libsodium ${version[libsodium]}: configuring"
  (cd "$b" && run_logged "$log" env "${cross_env[@]}" "$s/configure" --host=$triple --prefix="$p" \
    --enable-shared --disable-static --disable-dependency-tracking)
  say "libsodium ${version[libsodium]}: building"
  run_logged "$log" make -C "$b" -j"$jobs"
  run_logged "$log" make -C "$b" install-strip
}

build_gumbo() {
  # A handful of C files: compiled straight into a DLL (the source's libtool setup makes no DLL
  # for MinGW without -no-undefined).
  local s f objs=()
  s=$(fetch_source gumbo)
  say "gumbo ${version[gumbo]}: building"
  for f in "$s"/src/*.c; do
    run_logged "$log" $triple-gcc-posix -std=gnu99 -O2 -DNDEBUG -I"$s/src" -c "$f" -o "$b/$(basename "$f" .c).o"
    objs+=("$b/$(basename "$f" .c).o")
  done
  mkdir -p "$p/bin" "$p/lib/pkgconfig" "$p/include"
  run_logged "$log" $triple-gcc-posix -shared -o "$p/bin/libgumbo-1.dll" "${objs[@]}" \
    -Wl,--out-implib,"$p/lib/libgumbo.dll.a" -s
  cp "$s/src/gumbo.h" "$s/src/tag_enum.h" "$p/include/"
  cat >"$p/lib/pkgconfig/gumbo.pc" <<EOF
prefix=$p
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Gumbo
Description: Google's HTML5 parser library for C99
Version: ${version[gumbo]%%[+-]*}
Libs: -L\${libdir} -lgumbo
Cflags: -I\${includedir}
EOF
}

build_curl() {
  local s
  s=$(fetch_source curl)
  # HTTP and HTTPS only, TLS by Schannel with Windows' own certificate store; zlib for compressed
  # responses; none of the optional libraries the Linux package links.
  cmake_configure curl "$s" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_ZLIB=ON -DENABLE_UNIX_SOCKETS=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DZLIB_ROOT="${prefix[zlib]}"
  cmake_build_install curl
}

build_sdl2() {
  local s
  s=$(fetch_source sdl2)
  # The player uses SDL for audio output only. Video stays: without it SDL 2.26's Windows build
  # fails to link (its Windows-only entry points live in the video code).
  cmake_configure sdl2 "$s" -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF \
    -DSDL2_DISABLE_SDL2MAIN=OFF -DSDL_VIDEO=ON -DSDL_RENDER=ON -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF \
    -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF
  cmake_build_install sdl2
}

build_ffmpeg() {
  local s
  s=$(fetch_source ffmpeg)
  say "ffmpeg ${version[ffmpeg]}: configuring"
  # Only what a station is played in: MP3, AAC (ADTS), Ogg (Vorbis, Opus, FLAC) and FLAC, and the
  # resampler. No protocols and no network: the player hands FFmpeg the bytes itself, and a stream
  # must never make FFmpeg open anything (no playlists, manifests or concat lists).
  (cd "$b" && run_logged "$log" "$s/configure" --prefix="$p" --arch=x86_64 --target-os=mingw32 \
    --cross-prefix=$triple- --cc=$triple-gcc-posix --cxx=$triple-g++-posix --pkg-config=pkg-config \
    --enable-shared --disable-static --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --enable-w32threads --disable-network \
    --disable-everything --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc \
    --enable-avformat --enable-avcodec --enable-swresample \
    --enable-demuxer=mp3,aac,ogg,flac \
    --enable-decoder=mp3,mp3float,aac,aac_fixed,vorbis,opus,flac \
    --enable-parser=mpegaudio,aac,vorbis,opus,flac)
  say "ffmpeg ${version[ffmpeg]}: building"
  run_logged "$log" make -C "$b" -j"$jobs"
  run_logged "$log" make -C "$b" install
}

build_qtbase() {
  local s
  s=$(fetch_source qtbase)
  # Without Direct2D Gui has no DirectWrite font database, yet the windows plugin uses it.
  local f=$s/src/plugins/platforms/windows/qwindowsintegration.cpp
  if ! grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$f"; then
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$f"
  fi
  [ "$(grep -c 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$f")" -eq 2 ] || {
    echo "qtbase: the two #if lines in $f are not as expected" >&2
    exit 1
  }
  # FEATURE_opengl=OFF leaves "dynamicgl" on, and the plugin's software-GL test then names OpenGL
  # classes that were not built.
  f=$s/src/plugins/platforms/windows/qwindowswindow.cpp
  sed -i '/^static inline bool isSoftwareGl()$/,/^}$/ s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$f"
  grep -q '^#if QT_CONFIG(dynamicgl) && QT_CONFIG(opengl)$' "$f" || {
    echo "qtbase: isSoftwareGl() in $f is not as expected" >&2
    exit 1
  }
  # Shared libraries; no OpenGL, Vulkan, D-Bus, SQL or tablet support (Debian's source has no wintab,
  # and MinGW no wintab.h), none of the modules the player does not use.
  cmake_configure qtbase "$s" -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_system_zlib=ON
  local t=$SECONDS
  say "qtbase ${version[qtbase]}: building (the long one: 1 to 2 hours on 2 busy cores)"
  # Ninja's own progress, one line a minute, so a long build shows it is alive.
  (
    while sleep 60; do
      grep -o '^\[[0-9]*/[0-9]*\]' "$log" 2>/dev/null | tail -n 1 |
        sed "s|^|[$(date +%H:%M:%S)] qtbase: step |; s|\$| after $(((SECONDS - t) / 60)) min|" || true
    done
  ) &
  local ticker=$!
  local rc=0
  run_logged "$log" cmake --build "$b" -j"$jobs" || rc=$?
  kill "$ticker" 2>/dev/null || true
  wait "$ticker" 2>/dev/null || true
  [ $rc -eq 0 ] || return $rc
  say "qtbase ${version[qtbase]}: installing"
  run_logged "$log" cmake --install "$b" --strip
}

# --- checks ----------------------------------------------------------------------------------------
# Small programs linked against every built component, run under Wine (a private prefix, a private
# X server, a private HTTP server on loopback) where Wine is installed.
run_checks() {
  local d=$cache/check here=$root/scripts/windows-stack c failures=0
  rm -rf "$d"
  mkdir -p "$d/www"
  export PKG_CONFIG_LIBDIR
  PKG_CONFIG_LIBDIR=$(for c in "${all[@]}"; do printf '%s/lib/pkgconfig:' "${prefix[$c]}"; done)
  local wine_path="" exes=()
  for c in "${all[@]}"; do wine_path+="Z:${prefix[$c]}/bin;"; done
  wine_path+="Z:/usr/$triple/lib;Z:/usr/lib/gcc/$triple/12-posix"

  if is_done zlib; then
    local defs=() mods=(zlib)
    is_done libsodium && defs+=(-DHAVE_LIBSODIUM) && mods+=(libsodium)
    is_done gumbo && defs+=(-DHAVE_GUMBO) && mods+=(gumbo)
    is_done curl && defs+=(-DHAVE_CURL) && mods+=(libcurl)
    say "check: compiling against ${mods[*]}"
    # shellcheck disable=SC2046
    if $triple-gcc-posix -std=gnu11 -O1 -Wall -Werror "${defs[@]}" $(pkg-config --cflags "${mods[@]}") \
      "$here/check_c_libs.c" -o "$d/check_c_libs.exe" $(pkg-config --libs "${mods[@]}"); then
      exes+=(check_c_libs)
    else
      failures=$((failures + 1))
    fi
  fi
  if is_done ffmpeg && is_done sdl2; then
    say "check: compiling against FFmpeg and SDL2"
    # shellcheck disable=SC2046
    # Without SDL's replacement main, as the player links it.
    $triple-gcc-posix -std=gnu11 -O1 -Wall -Werror $(pkg-config --cflags libavformat libavcodec libswresample \
      libavutil sdl2 | sed 's/-Dmain=SDL_main//') "$here/check_audio.c" -o "$d/check_audio.exe" \
      $(pkg-config --libs libavformat libavcodec libswresample libavutil sdl2 | sed 's/-lSDL2main//; s/-mwindows//') &&
      exes+=(check_audio) || failures=$((failures + 1))
  fi
  if is_done qtbase; then
    say "check: compiling against Qt"
    local q=${prefix[qtbase]} m incs=()
    for m in Core Gui Widgets Network; do incs+=(-I"$q/include/Qt$m"); done
    # Qt 6.4's headers redeclare exported friends without dllimport, which GCC warns about.
    $triple-g++-posix -std=c++17 -O1 -Wall -Werror -Wno-attributes -I"$q/include" "${incs[@]}" "$here/check_qt.cpp" \
      -o "$d/check_qt.exe" -L"$q/lib" -lQt6Widgets -lQt6Gui -lQt6Network -lQt6Core &&
      exes+=(check_qt) || failures=$((failures + 1))
  fi
  if ! command -v wine >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1; then
    say "check: compiled ${exes[*]}; not run (no wine or Xvfb)"
    return $((failures > 0))
  fi

  # A second of sound in each container and codec the player plays, made by the build machine's FFmpeg.
  local samples=()
  if [ -f "$d/check_audio.exe" ]; then
    local spec
    for spec in "mp3 -c:a libmp3lame -ar 44100" "aac -c:a aac -f adts" "ogg -c:a libvorbis" \
      "opus -c:a libopus -f ogg" "flac -c:a flac" "oga -c:a flac -f ogg" "m22.mp3 -c:a libmp3lame -ac 1 -ar 22050"; do
      # shellcheck disable=SC2086
      ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=1 -ac 2 ${spec#* } "$d/tone.${spec%% *}"
      samples+=("tone.${spec%% *}")
    done
  fi
  echo "lumofm stack check" >"$d/www/check.txt"

  local pids=() display port
  python3 -c 'import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$d/www" >"$d/port" 2>"$d/http.log" &
  pids+=($!)
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$d/display" 2>"$d/xvfb.log" &
  pids+=($!)
  export WINEPREFIX=$d/wineprefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPATH=$wine_path
  for _ in $(seq 100); do [ -s "$d/port" ] && [ -s "$d/display" ] && break; sleep 0.1; done
  port=$(cat "$d/port")
  display=:$(cat "$d/display")
  say "check: starting a Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
  for c in "${exes[@]}"; do
    say "check: $c under Wine"
    local args=()
    case $c in
      check_c_libs) args=("http://127.0.0.1:$port/check.txt") ;;
      check_audio) args=("${samples[@]}") ;;
      check_qt) args=("http://127.0.0.1:$port/check.txt" qt-window.bmp) ;;
    esac
    if ! (cd "$d" && DISPLAY=$display SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sdl-disk.raw \
      QT_PLUGIN_PATH="Z:${prefix[qtbase]}/plugins" timeout 300 wine "$c.exe" "${args[@]}" 2>"$c.stderr"); then
      failures=$((failures + 1))
      tail -n 20 "$d/$c.stderr"
    fi
  done
  wineserver -k >/dev/null 2>&1 || true
  kill "${pids[@]}" 2>/dev/null || true
  wait "${pids[@]}" 2>/dev/null || true
  rm -rf "$WINEPREFIX"
  [ -f "$d/qt-window.bmp" ] && command -v convert >/dev/null 2>&1 && convert "$d/qt-window.bmp" "$d/qt-window.png"
  [ $failures -eq 0 ] || { say "check: $failures program(s) FAILED (in $d)"; return 1; }
  say "check: all passed (programs and outputs in $d)"
}

# --- run -------------------------------------------------------------------------------------------
toolchain=$cache/stack.cmake
write_toolchain "$toolchain"
mkdir -p "$cache/logs"
failed=()
for c in "${wanted[@]}"; do
  p=${prefix[$c]}
  if is_done "$c"; then
    say "$c ${version[$c]}: already built in $p"
    continue
  fi
  # Two runs at once (one building Qt, one the rest) must not build the same component.
  exec {lock}>"$cache/logs/$c.lock"
  if ! flock -n "$lock"; then
    say "$c ${version[$c]}: another run is building it; left to that run"
    exec {lock}>&-
    continue
  fi
  is_done "$c" && { exec {lock}>&- && continue; }
  rm -rf "$p"
  mkdir -p "$p"
  # A failed build's folder is kept: CMake's and configure's cached checks make the next try faster.
  b=$cache/build/$(basename "$p")
  mkdir -p "$b"
  log=$cache/logs/$c.log
  : >"$log"
  t0=$SECONDS
  # A failed component leaves no stamp and does not stop the others.
  set +e
  (
    set -e
    "build_$c"
  )
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    say "$c ${version[$c]}: FAILED after $((SECONDS - t0)) s (log: $log)"
    failed+=("$c")
    rm -rf "$p"
    exec {lock}>&-
    continue
  fi
  echo "${version[$c]}: built in $((SECONDS - t0)) s, finished $(date -u '+%F %H:%M') UTC" >"$p/.installed"
  exec {lock}>&-
  say "$c ${version[$c]}: done in $((SECONDS - t0)) s, $(du -sh "$p" | cut -f1) in $p"
  if [ -z "${LUMOFM_STACK_KEEP:-}" ]; then
    rm -rf "$b" "$cache/src/$c-"*
  fi
done
rmdir "$cache/build" 2>/dev/null || true

{
  echo "# Written by scripts/build-windows-stack.sh: source with '.' before a cross build."
  printf 'export PKG_CONFIG_LIBDIR=%q\n' "$(for c in "${all[@]}"; do printf '%s/lib/pkgconfig:' "${prefix[$c]}"; done | sed 's/:$//')"
  printf 'export CMAKE_PREFIX_PATH=%q\n' "$(for c in "${all[@]}"; do printf '%s:' "${prefix[$c]}"; done | sed 's/:$//')"
  printf 'export LUMOFM_WINDOWS_STACK_TOOLCHAIN=%q\n' "$toolchain"
} >"$cache/stack.env"

say "versions and folders:"
for c in "${all[@]}"; do
  state=missing
  is_done "$c" && state="built in $(sed -n 's/.*built in \([0-9]*\) s.*/\1/p' "${prefix[$c]}/.installed") s, $(du -sh "${prefix[$c]}" | cut -f1)"
  printf '  %-10s %-20s %-24s %s\n' "$c" "${version[$c]}" "$state" "${prefix[$c]}"
done
# Folders of earlier versions or recipes are left for the user to delete.
for old in "$cache"/*-r[0-9]*; do
  [ -d "$old" ] || continue
  case " ${prefix[*]} " in *" $old "*) ;; *) say "no longer used (may be deleted): $old" ;; esac
done
say "toolchain file: $toolchain (cmake -DCMAKE_TOOLCHAIN_FILE=...); shell: $cache/stack.env"
if [ -n "$check" ]; then
  run_checks || failed+=(check)
fi
if [ ${#failed[@]} -gt 0 ]; then
  say "not built: ${failed[*]}"
  exit 1
fi
