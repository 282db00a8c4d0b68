#!/usr/bin/env bash
# The Debian package on this machine, as a listener installs it: built by scripts/build-deb.sh, checked
# with lintian, installed with `apt install ./lumofm_*.deb` into the real system, the installed program
# run against the demo network (it plays, its window comes, --quit ends it), the launcher, its actions,
# the icons, the metainfo and the man page where the desktop and man look for them; then purged, and
# nothing of the package may be left outside the user's own settings.
# Needs root (it installs into the system) and the demo network (RADIO_TEST_*); without root it is
# skipped (exit code 77).
# Usage: package_test.sh PACKAGE_BUILD_DIR
set -uo pipefail
package_build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../e2e/program_lib.sh
. "$root/tests/e2e/program_lib.sh"

[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: installing a package needs root"; exit 77; }

work=$(mktemp -d)
trap 'e2e_cleanup; rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
# The package goes into the machine's one system: a second test command running here waits its turn
# for the whole test, not only for apt's lock.
exec 9>/var/lock/lumofm-package-test.lock
flock -w 1200 9 || { echo "FAILED: another package test held the machine for 20 minutes"; exit 1; }
# Another test command on this machine may be installing its own copy: wait for the package lock.
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# A package left by an earlier, interrupted run of this test would hide what this one installs; it is
# marked as the test's own. One installed by anybody else is the machine owner's: never replaced.
marker=/var/lib/lumofm-package-test.installed
if dpkg-query -W -f='${Status}' lumofm 2>/dev/null | grep -q 'ok installed'; then
  if [ ! -e "$marker" ]; then
    echo "FAILED: lumofm is installed on this machine, not by this test; it is left alone (remove it to run the test)"
    exit 1
  fi
  apt_get purge -y -qq lumofm >/dev/null 2>&1
fi
rm -f "$marker"

# scripts/test.sh builds this tree before the tests, with the same settings: here it is only packed.
if ! deb=$(RADIO_DEB_CMAKE_ARGS="-DRADIO_NETWORK_KEY=tavenskoe" "$root/scripts/build-deb.sh" "$package_build"); then
  echo "FAILED: the package did not build"
  exit 1
fi
echo "package: $deb ($(stat -c %s "$deb") bytes)"
echo "depends: $(dpkg-deb -f "$deb" Depends)"
check "named lumofm_<version>_amd64.deb" bash -c "[[ '$(basename "$deb")' =~ ^lumofm_[0-9.]+_amd64\\.deb\$ ]]"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6dbus6 libcurl4 libsdl2-2.0-0 libavcodec59 libsodium23 qt6-qpa-plugins; do
  check "depends on $library (computed from the binaries)" grep -q "$library" <<<"$depends"
done
lintian "$deb" >"$work/lintian" 2>&1
check "lintian shows no error: $(grep -v 'root privileges' "$work/lintian" | tr '\n' ' ')" bash -c "! grep -q '^E:' '$work/lintian'"
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\.||' | grep -v '/$')

# --- installed into the system ----------------------------------------------------------------------
touch "$marker"
if ! apt_get install -y -qq "$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log"
  echo "FAILED: apt could not install the package"
  exit 1
fi
check "dpkg knows the package as installed" bash -c "dpkg-query -W -f='\${Status}' lumofm | grep -q 'install ok installed'"
check "the command is on PATH" test "$(command -v lumoFM.radio)" = /usr/bin/lumoFM.radio
check "the key file beside the program" test "$(head -n1 /usr/lib/lumofm/url.dat)" = tavenskoe
for module in lumofm-audio.so lumofm-decoder.so; do
  check "$module beside the program" test -f "/usr/lib/lumofm/$module"
done
desktop=/usr/share/applications/lumofm.desktop
check "the launcher is where desktops look for it, and valid" desktop-file-validate "$desktop"
check "it starts the command" grep -qx 'Exec="/usr/bin/lumoFM.radio"' "$desktop"
check "its actions: settings and quit" grep -qx 'Actions=settings;quit;' "$desktop"
check "the settings action runs --settings" grep -qx 'Exec="/usr/bin/lumoFM.radio" --settings' "$desktop"
check "the quit action runs --quit" grep -qx 'Exec="/usr/bin/lumoFM.radio" --quit' "$desktop"
for size in 64 256; do
  icon=/usr/share/icons/hicolor/${size}x$size/apps/lumofm.png
  check "the ${size}px icon in the hicolor theme" test "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x$size"
done
metainfo=/usr/share/metainfo/org.lumofm.radio.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1
check "appstreamcli accepts the metainfo: $(tr '\n' ' ' <"$work/appstream")" grep -q "Validation was successful" "$work/appstream"
check "the metainfo names the launcher" grep -q '<launchable type="desktop-id">lumofm.desktop</launchable>' "$metainfo"
check "the man page, with the options" bash -c "zcat /usr/share/man/man1/lumoFM.radio.1.gz | grep -qF 'B \\-\\-settings'"

# --- the installed program against the demo network --------------------------------------------------
e2e_private_display "$work" || { echo "FAILED: no X server of our own"; exit 1; }
e2e_require_environment || exit 1
mkdir -p "$work/user/config" "$work/user/runtime"
chmod 700 "$work/user/runtime"
e2e_directory_host=${RADIO_TEST_DIRECTORY:?the demo network\'s directory}
e2e_env=(XDG_RUNTIME_DIR="$work/user/runtime" E2E_NO_BUS=1)
e2e_start_program "$work/user" /usr/bin/lumoFM.radio
pid=$e2e_program_pid
check "the installed program shows its window" e2e_wait_window "$pid" "$e2e_main_title"
check "and plays the network's first station: 440 Hz" e2e_wait_tone "$work/user/out.f32" 440
e2e_start_program "$work/user" /usr/bin/lumoFM.radio --quit
e2e_wait_exit "$e2e_program_pid"
got=$?
check "--quit ends with 0 (got $got)" test "$got" -eq 0
e2e_wait_exit "$pid"
got=$?
check "the player ended with 0 (got $got)" test "$got" -eq 0
check "no box during the run ($(tr '\n' ' ' <"$work/user/err"))" bash -c "! grep -q 'lumofm:' '$work/user/err'"
check "the user's settings were written" test -s "$work/user/config/lumofm/registry.ini"
# With self-update off the program writes nothing beside itself (no update log, no staged files).
shipped=$(grep '^/usr/lib/lumofm/' <<<"$files" | xargs -n1 basename | sort | tr '\n' ' ')
found=$(ls /usr/lib/lumofm | sort | tr '\n' ' ')
check "nothing written into the program's folder (shipped: $shipped; found: $found)" test "$found" = "$shipped"

# --- purged -----------------------------------------------------------------------------------------
apt_get purge -y -qq lumofm >"$work/apt.log" 2>&1
check "apt purges the package" bash -c "! dpkg-query -W lumofm >/dev/null 2>&1"
dpkg-query -W lumofm >/dev/null 2>&1 || rm -f "$marker"
left=
for file in $files /usr/lib/lumofm; do
  { [ -e "$file" ] || [ -L "$file" ]; } && left+=" $file"
done
check "none of the package's files is left:$left" test -z "$left"
strays=$(find /usr /etc /opt /var/lib -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt \) -prune -o \
  -iname '*lumofm*' -print 2>/dev/null | tr '\n' ' ')
check "nothing named after it left in the system: $strays" test -z "$strays"
check "the user's own settings stay" test -s "$work/user/config/lumofm/registry.ini"

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
