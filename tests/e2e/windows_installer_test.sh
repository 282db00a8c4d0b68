#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix made for this run: packs BUILD_DIR with
# scripts/package-windows.sh, installs silently (/S), checks the program's folder, the Start-menu
# shortcut, the apps-list entry and that the installed program loads with its DLLs (--version), then
# writes settings and "start with Windows" as the program would and uninstalls silently: the folder, the
# shortcut, the entry and the Run value go, the settings and another program's Run value stay.
# With a stand-in build (tests/e2e/windows_standin_build.sh) it also installs and uninstalls while the
# program runs: a player that answers --quit is ended and replaced, one that does not makes the silent
# run fail with exit code 2 and change nothing.
#   tests/e2e/windows_installer_test.sh BUILD_DIR [PACKAGE_DIR]
# PACKAGE_DIR: what scripts/package-windows.sh already wrote for BUILD_DIR, used instead of packing again.
# Where Wine or NSIS is missing it says so and skips, or fails when RADIO_REQUIRE_WINDOWS is set.
set -euo pipefail
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR [PACKAGE_DIR]" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)

missing=()
for tool in wine wineboot wineserver makensis zip icotool x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
  word=SKIPPED
  [ -z "${RADIO_REQUIRE_WINDOWS:-}" ] || word=FAILED
  echo "windows installer test $word: not installed: ${missing[*]} (scripts/install-deps.sh installs them)"
  [ -z "${RADIO_REQUIRE_WINDOWS:-}" ]
  exit
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumofm-installer.XXXXXX")
# shellcheck source=tests/e2e/wine_lib.sh
. "$root/tests/e2e/wine_lib.sh"
held=
cleanup() {
  [ -z "$held" ] || kill "$held" 2>/dev/null || true
  wine_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
w() { wine_env "$@"; }

passed=0 failed=0
check() { # NAME COMMAND...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}

if [ $# -eq 2 ]; then
  scripts_out=$(cd "$2" && pwd)
else
  scripts_out=$work/out
  mkdir -p "$scripts_out"
  "$root/scripts/package-windows.sh" "$build" "$scripts_out" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log"; exit 1; }
fi
setup=$(ls "$scripts_out"/lumoFM.radio-*-setup.exe)
stage=$(ls -d "$scripts_out"/lumoFM.radio-*/)
version=$(basename "$stage")
version=${version#lumoFM.radio-}

wine_prefix "$work" || { echo "the Wine prefix could not be made" >&2; exit 1; }
win_path() { w cmd /c echo "$1" | tr -d '\r'; }
local_app_data=$(win_path '%LOCALAPPDATA%')
install_win="$local_app_data\\Programs\\lumoFM.radio"
install=$(w winepath -u "$install_win" 2>/dev/null)
install=${install%/}
shortcut=$(w winepath -u "$(win_path '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs\\lumoFM.radio.lnk" 2>/dev/null)
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\lumoFM.radio'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key="HKCU\\$install_win\\radio.ini\\settings"

# A key's values as `reg query` prints them (each Wine start takes a second: one query per key; into a
# pipe it writes the console's code page, 866 for Russian), and one value's data from that, or nothing
# when the value is not there.
reg_dump() { w reg query "$1" 2>/dev/null | iconv -f CP866 -t UTF-8 | tr -d '\r'; }
value_in() { sed -n "s/^ *$2 *REG_[A-Z_]* *//p" <<<"$1"; }
reg_value() { value_in "$(reg_dump "$1")" "$2"; }
no_key() { ! w reg query "$1" >/dev/null 2>&1; }
files_of() { (cd "$1" && find . -type f | sort); }
same_files() { [ "$(files_of "$1")" = "$(files_of "$2")" ]; }
equals() { [ "$1" = "$2" ] || { echo "  expected: $2" && echo "  got:      $1" && false; }; }

# --- install ------------------------------------------------------------------------------------------
check "silent install exits 0" w "$setup" /S
check "uninstaller in the folder" test -f "$install/uninstall.exe"
mv "$install/uninstall.exe" "$work/uninstall.exe"
check "folder holds exactly the packed files" same_files "$install" "$stage"
mv "$work/uninstall.exe" "$install/uninstall.exe"
for f in lumoFM.radio.exe lumofm-update-helper.exe lumofm-audio.dll lumofm-decoder.dll url.dat Qt6Core.dll \
  platforms/qwindows.dll; do
  check "installed: $f" test -f "$install/$f"
done
check "no test program packed" test -z "$(find "$install" -name '*_test.exe')"
check "Start-menu shortcut" test -s "$shortcut"
check "program loads its DLLs and tells its version" equals "$(w "$install/lumoFM.radio.exe" --version 2>/dev/null | tr -d '\r')" "$version"
declare -A expected=(
  [DisplayName]=lumoFM.radio [DisplayVersion]=$version [InstallLocation]=$install_win
  [DisplayIcon]="$install_win\\lumofm.ico"
  [UninstallString]="\"$install_win\\uninstall.exe\"" [QuietUninstallString]="\"$install_win\\uninstall.exe\" /S"
  [NoModify]=0x1 [NoRepair]=0x1)
entry=$(reg_dump "$uninstall_key")
for name in "${!expected[@]}"; do
  check "apps entry $name" equals "$(value_in "$entry" "$name")" "${expected[$name]}"
done
check "apps entry Publisher" test -n "$(value_in "$entry" Publisher)"
size=$(value_in "$entry" EstimatedSize)
check "apps entry EstimatedSize in KiB" test "$((size))" -ge "$(($(du -sk "$stage" | cut -f1) * 9 / 10))"

# --- while the program runs (the stand-in's two ways of answering --quit) -----------------------------
# Starts the installed program in the background and returns once it runs.
starts=0
start_program() {
  starts=$((starts + 1))
  local out=$work/program-$starts.out
  # Wine itself in the background, not a subshell, so that $! is the program.
  env "${wine_locale[@]}" wine "$install/lumoFM.radio.exe" "$@" >"$out" 2>&1 &
  held=$!
  for _ in $(seq 600); do
    grep -qs running "$out" && return 0
    sleep 0.1
  done
  echo "the program did not start"
  return 1
}
if [ -d "$build/standin-src" ]; then
  cp "$install/url.dat" "$work/url.dat"
  start_program
  echo changed >"$install/url.dat"
  check "install over a player that answers exits 0" w "$setup" /S
  check "that player ended" wait "$held"
  held=
  check "and its files were replaced" cmp -s "$install/url.dat" "$work/url.dat"
  start_program --ignore-quit
  echo changed >"$install/url.dat"
  set +e
  w "$setup" /S
  install_code=$?
  w "$install/uninstall.exe" /S "_?=$install_win"
  uninstall_code=$?
  set -e
  check "install over a player that does not answer exits 2" equals "$install_code" 2
  check "and leaves the files as they were" equals "$(cat "$install/url.dat")" changed
  check "uninstall beside it exits 2" equals "$uninstall_code" 2
  check "and leaves the program and its uninstaller" test -f "$install/lumoFM.radio.exe" -a -f "$install/uninstall.exe"
  check "and the apps entry" test -n "$(reg_value "$uninstall_key" DisplayName)"
  kill "$held"
  wait "$held" 2>/dev/null || true
  held=
  cp "$work/url.dat" "$install/url.dat"
fi

# --- uninstall ----------------------------------------------------------------------------------------
w reg add "$settings_key" /v volume /t REG_SZ /d 55 /f >/dev/null
w reg add "$run_key" /v tavenskoe /t REG_SZ /d "\"$install_win\\lumoFM.radio.exe\"" /f >/dev/null
w reg add "$run_key" /v other /t REG_SZ /d '"C:\other\other.exe"' /f >/dev/null
# A Wine start on a loaded machine now and then reads nothing (seen once in a full run): a value is
# read again before it counts as missing.
settled_value() {
  local value
  for _ in 1 2 3; do
    value=$(reg_value "$1" "$2")
    [ -n "$value" ] && break
    sleep 1
  done
  echo "$value"
}
check "the setting is written before uninstalling" equals "$(settled_value "$settings_key" volume)" 55
printf 'a line\n' >"$install/update.log"
# As the apps list starts it: the uninstaller copies itself out of the folder, starts the copy and
# returns at once; the copy has ended when the prefix has no process left.
check "silent uninstall starts" w "$install/uninstall.exe" /S
wineserver -w
check "folder removed" test ! -e "$install"
check "shortcut removed" test ! -e "$shortcut"
check "apps entry removed" no_key "$uninstall_key"
run=$(reg_dump "$run_key")
check "own Run value removed" test -z "$(value_in "$run" tavenskoe)"
check "another program's Run value kept" equals "$(value_in "$run" other)" '"C:\other\other.exe"'
check "settings kept" equals "$(settled_value "$settings_key" volume)" 55

# --- a folder of the user's choice, named in Cyrillic, while another folder's copy starts with Windows ---
chosen_win='C:\Программы\Радио'
chosen=$(w winepath -u "$chosen_win" 2>/dev/null)
chosen=${chosen%/}
w reg add "$run_key" /v tavenskoe /t REG_SZ /d "\"$install_win\\lumoFM.radio.exe\"" /f >/dev/null
check "install to a chosen folder exits 0" w "$setup" /S "/D=$chosen_win"
check "the program is there" test -f "$chosen/lumoFM.radio.exe"
check "the apps entry names it" equals "$(reg_value "$uninstall_key" InstallLocation)" "$chosen_win"
check "its silent uninstall starts" w "$chosen/uninstall.exe" /S
wineserver -w
check "chosen folder removed" test ! -e "$chosen"
check "the other folder's autostart kept" equals "$(reg_value "$run_key" tavenskoe)" "\"$install_win\\lumoFM.radio.exe\""

echo "installer $(stat -c %s "$setup") bytes, zip $(stat -c %s "$scripts_out"/*.zip) bytes"
echo "windows installer test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
