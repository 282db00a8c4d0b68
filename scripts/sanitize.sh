#!/usr/bin/env bash
# The program built with AddressSanitizer (build-asan/) and with ThreadSanitizer (build-tsan/), each
# closed in every phase of tests/e2e/close_phases_test.sh. Any sanitizer report fails the run.
# Only the program and its update helper are built, with ccache where there is one.
#   scripts/sanitize.sh [--build-only] [asan|tsan ...]     (default: both)
# Needs what the close test needs: Xvfb and the demo network's settings (RADIO_TEST_ICECAST and its
# passwords), which scripts/test.sh exports.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build_only=
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(asan tsan)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

status=0
for kind in "${kinds[@]}"; do
  case $kind in
    asan) flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" ;;
    tsan) flags="-fsanitize=thread -fno-omit-frame-pointer" ;;
    *) echo "unknown sanitizer build: $kind" >&2; exit 64 ;;
  esac
  began=$SECONDS
  cmake -S . -B "build-$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRADIO_BUILD_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "${launcher[@]}" >/dev/null
  cmake --build "build-$kind" -j"$(nproc)" --target lumofm >/dev/null
  echo "$kind: built in $((SECONDS - began)) s"
  [ -z "$build_only" ] || continue

  began=$SECONDS
  runner=()
  case $kind in
    asan)
      # Leaks are not looked for: the libraries below Qt (fontconfig, dbus) keep caches to the end.
      export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      ;;
    tsan)
      export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:halt_on_error=0:second_deadlock_stack=1"
      # This toolchain's ThreadSanitizer cannot map its shadow memory under the kernel's full
      # address randomisation; the program runs with randomisation off.
      runner=(setarch "$(uname -m)" -R)
      ;;
  esac
  # Every phase, by the window's own close and by the session's SIGTERM: the other routes end in the
  # same handler, which the ordinary build's test tries.
  if "${runner[@]}" tests/e2e/close_phases_test.sh "build-$kind/bin/lumoFM.radio" close term; then
    echo "$kind: closing in every phase is clean ($((SECONDS - began)) s)"
  else
    echo "$kind: FAILED"
    status=1
  fi
done
exit $status
