#!/usr/bin/env bash
# Packs a Windows build of the player as Windows users get it: a zip of the program's folder and a
# per-user installer (packaging/windows/lumofm.nsi, made with Debian's NSIS). The program's own files
# come from BUILD_DIR/bin; the DLLs they need are found by walking the PE imports of every file taken,
# and of every DLL found, through BUILD_DIR/bin and the DLL folders that scripts/build-windows-stack.sh
# wrote into stack.cmake (the libraries', then MinGW-w64's runtime), first match wins as with a search
# path.
# Windows' own DLLs (those MinGW-w64 ships an import library for, and the api-ms-win/ext-ms sets) are
# left out; a DLL found nowhere stops the packaging. The DLLs are stripped of debug information.
#   scripts/package-windows.sh BUILD_DIR OUT_DIR
# Writes OUT_DIR/lumoFM.radio-VERSION-windows-x86_64.zip, OUT_DIR/lumoFM.radio-VERSION-setup.exe and
# keeps the folder they were made from, OUT_DIR/lumoFM.radio-VERSION. VERSION is the build's
# (BUILD_DIR/generated/version.h). LUMOFM_WINDOWS_STACK: the stack's folder, as for that script.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
out=$2
bin=$build/bin
triple=x86_64-w64-mingw32
stack=${LUMOFM_WINDOWS_STACK:-${XDG_CACHE_HOME:-$HOME/.cache}/lumofm/windows-stack}
fail() { echo "package-windows: $*" >&2; exit 1; }

for tool in $triple-objdump $triple-strip makensis zip icotool; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -d "$bin" ] || fail "no $bin: BUILD_DIR must be a Windows build folder"
[ -f "$stack/stack.cmake" ] || fail "no $stack/stack.cmake (scripts/build-windows-stack.sh writes it)"

version_h=$build/generated/version.h
if [ -f "$version_h" ]; then
  version=$(sed -n 's/.*kVersion = "\([^"]*\)".*/\1/p' "$version_h")
else
  version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
fi
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "cannot read the version (got '$version')"
vendor=$(sed -n "s/^RADIO_PACKAGE_VENDOR:STRING=//p" "$build/CMakeCache.txt" 2>/dev/null || true)
vendor=${vendor:-lumoFM.radio developers}

read -r -a dll_dirs <<<"$(sed -n 's/^set(LUMOFM_WINDOWS_DLL_DIRS \(.*\))$/\1/p' "$stack/stack.cmake")"
[ ${#dll_dirs[@]} -gt 0 ] || fail "$stack/stack.cmake names no LUMOFM_WINDOWS_DLL_DIRS"
# A library the build itself made lies beside the program.
dll_dirs=("$bin" "${dll_dirs[@]}")
system_libs=/usr/$triple/lib

# The program's folder: the files the program needs beside it. Test programs in bin/ stay out. The key
# file lies in bin/ or, where the build writes it only for installing, in src/app/.
program=(lumoFM.radio.exe lumofm-update-helper.exe lumofm-audio.dll lumofm-decoder.dll)
stage=$out/lumoFM.radio-$version
rm -rf "$stage"
mkdir -p "$stage"
stage=$(cd "$stage" && pwd)
out=$(cd "$out" && pwd)
for f in "${program[@]}"; do
  [ -f "$bin/$f" ] || fail "no $bin/$f"
  cp "$bin/$f" "$stage/"
done
if [ -f "$bin/url.dat" ]; then
  cp "$bin/url.dat" "$stage/"
elif [ -f "$build/src/app/url.dat" ]; then
  cp "$build/src/app/url.dat" "$stage/"
else
  fail "no url.dat in $bin or $build/src/app"
fi

# Qt's plugins: the platform (without it no window opens) and the native style of the dialogs and boxes.
# The program reads only PNG, which Qt decodes itself, and talks to its other copy over a local socket,
# so no image format or TLS plugin.
qt_bin=
for d in "${dll_dirs[@]}"; do
  if [ -f "$d/Qt6Core.dll" ]; then
    qt_bin=$d
    break
  fi
done
[ -n "$qt_bin" ] || fail "no Qt6Core.dll in the stack's DLL folders"
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll; do
  [ -f "$qt_bin/../plugins/$plugin" ] || fail "no Qt plugin $plugin in $qt_bin/../plugins"
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$qt_bin/../plugins/$plugin" "$stage/$plugin"
done

# The walk: a queue of PE files whose imports are still to be read.
declare -A seen=()  # lower-case DLL name → where it came from, or "system"
queue=()
while IFS= read -r f; do queue+=("$f"); done < <(cd "$stage" && find . -type f \( -name '*.exe' -o -name '*.dll' \) | sort)
for f in "${queue[@]}"; do
  name=$(basename "$f")
  seen[${name,,}]=$f
done
find_dll() {
  local d
  for d in "${dll_dirs[@]}"; do
    # The loader ignores case, and the import tables spell names as they like.
    local hit
    hit=$(find "$d" -maxdepth 1 -type f -iname "$1" -print -quit 2>/dev/null)
    if [ -n "$hit" ]; then
      echo "$hit"
      return
    fi
  done
}
while [ ${#queue[@]} -gt 0 ]; do
  f=${queue[0]}
  queue=("${queue[@]:1}")
  imports=$($triple-objdump -p "$stage/$f" | sed -n 's/^[[:space:]]*DLL Name: //p')
  for dll in $imports; do
    key=${dll,,}
    [ -z "${seen[$key]:-}" ] || continue
    hit=$(find_dll "$dll")
    if [ -n "$hit" ]; then
      seen[$key]=$hit
      cp "$hit" "$stage/$(basename "$hit")"
      queue+=("$(basename "$hit")")
    elif [[ $key == api-ms-win-* || $key == ext-ms-* ]] || [ -f "$system_libs/lib${key%.dll}.a" ]; then
      seen[$key]=system
    else
      fail "$(basename "$f") needs $dll, which is in none of: ${dll_dirs[*]}"
    fi
  done
done
find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \) -exec chmod u+w {} + -exec $triple-strip --strip-debug {} +

# The icon of the shortcut, the Apps list and the installer, from the skin's pictures.
work=$(mktemp -d "${TMPDIR:-/tmp}/lumofm-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
icotool -c -o "$stage/lumofm.ico" "$root/src/ui/skin/icon-64.png" -r "$root/src/ui/skin/icon-256.png"

zip_name=lumoFM.radio-$version-windows-x86_64.zip
rm -f "$out/$zip_name"
(cd "$out" && zip -q -r -X "$zip_name" "$(basename "$stage")")

# The installer's file list, and the same list backwards for the uninstaller (files before folders).
{
  echo "!macro InstallFiles"
  (cd "$stage" && find . -mindepth 1 -type d | sort) | while read -r d; do echo "  CreateDirectory \"\$INSTDIR\\${d#./}\""; done
  (cd "$stage" && find . -type f | sort) | while read -r f; do
    f=${f#./}
    case $f in *[\"\$\`]*) fail "a file name NSIS cannot take: $f" ;; esac
    echo "  File \"/oname=${f//\//\\}\" \"$stage/$f\""
  done
  echo "!macroend"
  echo "!macro UninstallFiles"
  (cd "$stage" && find . -type f | sort) | while read -r f; do f=${f#./}; echo "  Delete \"\$INSTDIR\\${f//\//\\}\""; done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do echo "  RMDir \"\$INSTDIR\\${d#./}\""; done
  echo "!macroend"
} >"$work/files.nsh"

setup_name=lumoFM.radio-$version-setup.exe
size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DPUBLISHER="$vendor" -DFILES="$work/files.nsh" \
  -DICON="$stage/lumofm.ico" -DSIZE_KB="$size_kb" -DOUTFILE="$out/$setup_name" \
  "$root/packaging/windows/lumofm.nsi"

echo "package-windows: $version, $(find "$stage" -type f | wc -l) files"
for f in "$zip_name" "$setup_name"; do
  echo "  $out/$f: $(stat -c %s "$out/$f") bytes"
done
