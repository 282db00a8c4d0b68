#!/usr/bin/env bash
# Installs every Debian package the build, the demo network and the tests need.
# Idempotent: does nothing (no apt-get update either) when all are present.
set -euo pipefail

build_pkgs=(build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools
  libcurl4-openssl-dev libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev rapidjson-dev libgumbo-dev libsodium-dev libxcb1-dev libgtest-dev libgmock-dev
  fonts-dejavu-core)
run_pkgs=(xvfb x11-utils x11-xserver-utils xdotool imagemagick ffmpeg icecast2 python3 curl util-linux)
light_pkgs=(openbox xcompmgr trayer)
# Output devices that come and go: a private sound server with null sinks, recorded by parec.
light_pkgs+=(pulseaudio pulseaudio-utils)
# The net tests make a self-signed certificate with the openssl tool.
run_pkgs+=(openssl)
# PT Sans: the first free face the program substitutes for "Myriad Pro"; without it DejaVu Sans
# stands in, too wide for the design texts (the settings dialog's labels get cut).
run_pkgs+=(fonts-paratype)
# The fuzz targets' short runs: clang with libFuzzer and ASan.
build_pkgs+=(clang libclang-rt-14-dev)
# The test that the tree follows .clang-format.
build_pkgs+=(clang-format-14)
# Builds of the test command reuse what an earlier run or another clone compiled.
build_pkgs+=(ccache)
# Desktop integration tests: a private session bus, and the launcher's validator.
run_pkgs+=(dbus-daemon desktop-file-utils)
# The Windows side (scripts/test-windows.sh): the MinGW-w64 cross compiler with windres, googletest's
# sources to build for it, Wine to run the tests, and the Russian locale's sources for Wine's code page.
# Not every machine can have them (Wine is for x86 only): the tests skip that part where they are missing.
windows_pkgs=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest wine wine64 locales)
# The whole program for Windows where its stack has been built (scripts/test-windows-full.sh): Ninja.
windows_pkgs+=(ninja-build)
# The Windows zip and installer (scripts/package-windows.sh): NSIS, zip, and icotool for the icon.
windows_pkgs+=(nsis zip icoutils)
# The Debian package: dependencies from the binaries (dpkg-shlibdeps), its checkers (lintian,
# appstreamcli), and the platform plugins it depends on.
build_pkgs+=(dpkg-dev)
run_pkgs+=(lintian appstream qt6-qpa-plugins)
# The real compositors, headless, each with XWayland (tests/e2e/compositor_test.sh): GNOME's, KDE's and
# sway with its bar (the tray) and screenshot tool, and Qt's Wayland plugin for a session without X.
light_pkgs+=(mutter kwin-wayland sway grim xwayland qt6-wayland)
# xhost: sway's XWayland runs as another user, who lets the test's user in.
run_pkgs+=(x11-xserver-utils)
# The directory tests write numbers under a Russian and an English locale.
run_pkgs+=(locales)
# The accessibility test: the accessibility bus and a screen reader's view of it through pyatspi.
run_pkgs+=(at-spi2-core python3-pyatspi)
test_locales=(ru_RU.UTF-8 en_US.UTF-8)

missing=()
for p in "${build_pkgs[@]}" "${run_pkgs[@]}" "${light_pkgs[@]}" "${windows_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  # icecast2's post-install asks for passwords through debconf; the defaults are fine,
  # the demo network writes its own configuration.
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${build_pkgs[@]}" "${run_pkgs[@]}" >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${light_pkgs[@]}" >/dev/null
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${windows_pkgs[@]}" >/dev/null ||
    echo "install-deps: the Windows packages cannot be installed here; the Windows side will be skipped" >&2
fi

# Generates the test locales that are not there yet; nothing when all are.
generate=0
for l in "${test_locales[@]}"; do
  # locale -a spells the codeset "utf8".
  locale -a | grep -qix "${l%.UTF-8}.utf8" && continue
  generate=1
  if grep -q "^# *$l UTF-8" /etc/locale.gen; then
    $sudo sed -i "s/^# *$l UTF-8/$l UTF-8/" /etc/locale.gen
  elif ! grep -q "^$l UTF-8" /etc/locale.gen; then
    echo "$l UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  fi
done
[ $generate -eq 0 ] || $sudo locale-gen >/dev/null
