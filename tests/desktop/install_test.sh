#!/usr/bin/env bash
# `cmake --install` of a built tree into temp prefixes: the program, its helper, its audio modules and
# the key file side by side, a launcher that validates and names the installed program, with its two actions, the icons in
# the hicolor theme.
# Cases: a prefix with a space (the launcher must quote it), and a staged install (DESTDIR) whose
# launcher names the final place. Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
pass=0
fail=0
check() {  # check NAME COMMAND...
  local name=$1
  shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
# needed FILE: the libraries FILE names for the system's loader, on one line.
needed() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
lacks() { ! grep -q "$1" <<<"$2"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

key=$(sed -n 's/^RADIO_NETWORK_KEY:STRING=//p' "$build/CMakeCache.txt")
check "the build has a network key" test -n "$key"

# A build with self-update off installs no helper; one with it on must.
programs=(lumoFM.radio)
self_update=true
if grep -q '^RADIO_SELF_UPDATE:BOOL=OFF' "$build/CMakeCache.txt"; then self_update=false; fi
if $self_update; then programs+=(lumofm-update-helper); fi

# case: prefix as given to --prefix | DESTDIR (empty: none)
while IFS='|' read -r prefix destdir; do
  root=$destdir$prefix
  if ! DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    check "install into '$prefix' (DESTDIR '$destdir')" false
    continue
  fi
  for program in "${programs[@]}"; do
    check "$program installed and executable under '$root'" test -x "$root/bin/$program"
  done
  if ! $self_update; then
    check "no update helper installed under '$root'" test ! -e "$root/bin/lumofm-update-helper"
  fi
  check "key file beside the program holds the key" test "$(head -n1 "$root/bin/url.dat")" = "$key"
  # The audio library loads fast without FFmpeg, whose decoder lies beside it in a module of its own.
  for module in lumofm-audio.so lumofm-decoder.so; do
    check "$module beside the program" test -f "$root/bin/$module"
  done
  audio_needs=$(needed "$root/bin/lumofm-audio.so")
  check "the audio module needs none of FFmpeg's libraries: $audio_needs" lacks 'libav\|libsw' "$audio_needs"
  check "the decoder module needs FFmpeg's decoders" grep -q libavcodec <<<"$(needed "$root/bin/lumofm-decoder.so")"
  desktop=$root/share/applications/lumofm.desktop
  check "launcher installed" test -f "$desktop"
  check "launcher validates" desktop-file-validate "$desktop"
  field() { sed -n "/^\[Desktop Entry\]/,/^\[/ s/^$1=//p" "$desktop"; }
  action() { sed -n "/^\[Desktop Action $1\]/,/^\[/ s/^$2=//p" "$desktop"; }
  check "launcher names the program" test "$(field Name)" = "lumoFM.radio"
  check "launcher's Russian name" test "$(field 'Name\[ru\]')" = "Тавенское радио"
  check "launcher's icon" test "$(field Icon)" = "lumofm"
  check "launcher's categories" test "$(field Categories)" = "AudioVideo;Audio;Player;"
  check "launcher's window class" test "$(field StartupWMClass)" = "lumoFM.radio"
  check "launcher starts the installed program by its absolute, quoted path: $(field Exec)" \
    test "$(field Exec)" = "\"$prefix/bin/lumoFM.radio\""
  check "launcher's actions" test "$(field Actions)" = "settings;quit;"
  check "action \"Настройки\" opens the running player's settings" \
    test "$(action settings Name)|$(action settings Exec)" = "Настройки|\"$prefix/bin/lumoFM.radio\" --settings"
  check "action \"Выход\" ends it" test "$(action quit Name)|$(action quit Exec)" = "Выход|\"$prefix/bin/lumoFM.radio\" --quit"
  for size in 64 256; do
    icon=$root/share/icons/hicolor/${size}x$size/apps/lumofm.png
    check "${size}px icon" test "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x$size"
  done
done <<CASES
$work/pre fix|
/opt/lumofm|$work/stage
CASES

echo "$pass passed, $fail failed"
[ "$fail" -eq 0 ]
