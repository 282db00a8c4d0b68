# shellcheck shell=bash
# Shell helpers for the Windows program's tests under Wine: a Wine prefix of the test's own, made in
# a folder the test owns and ended with it. Sourced by the tests/e2e/windows_*_test.sh scripts.

# wine_prefix FOLDER: a fresh 64-bit prefix in FOLDER/prefix, in Russian (the ANSI code page 1251 of
# the broadcaster's machines); exports WINEPREFIX and what every wine call here needs.
wine_prefix() {
  export WINEPREFIX=$1/prefix WINEARCH=win64 WINEDEBUG=-all
  # Wine copies Start-menu entries and icons into the desktop's menus: the test's own folders, not the user's.
  export XDG_DATA_HOME=$1/xdg-data XDG_CONFIG_HOME=$1/xdg-config
  # No Mono or Gecko installers: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  wine_locale=(LC_ALL=ru_RU.UTF-8 LANG=ru_RU.UTF-8)
  # Wine names files outside ASCII only in a locale that exists; make one where the system has none.
  if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
    mkdir -p "$1/locale"
    localedef -i ru_RU -f UTF-8 "$1/locale/ru_RU.UTF-8" >/dev/null 2>&1 || [ -d "$1/locale/ru_RU.UTF-8" ] || return 1
    wine_locale+=(LOCPATH="$1/locale")
  fi
  timeout 300 env "${wine_locale[@]}" wineboot -i >/dev/null 2>&1
}

# wine_env PROGRAM [ARG...]: PROGRAM (a Windows program or one of Wine's, like reg) under Wine.
wine_env() { env "${wine_locale[@]}" wine "$@"; }

# wine_run SECONDS PROGRAM [ARG...]: as wine_env, in the foreground, ended after SECONDS; its exit code.
wine_run() {
  local limit=$1
  shift
  timeout "$limit" env "${wine_locale[@]}" wine "$@" </dev/null >/dev/null 2>&1
}

# wine_path FILE: the Windows name of a file of this system (Wine's drive Z: is the root).
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# wine_cleanup: ends every process of the prefix and waits for Wine's server to go.
wine_cleanup() {
  [ -n "${WINEPREFIX:-}" ] || return 0
  timeout 20 wineserver -k >/dev/null 2>&1
  timeout 20 wineserver -w >/dev/null 2>&1
  return 0
}
