#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan) and runs each on a scratch copy of the seed corpus kept
# in fuzz/corpus/, so every run starts from the same inputs.
#   scripts/fuzz.sh [SECONDS]        each target for SECONDS (default 10): longer hunts
#   scripts/fuzz.sh --budget TOTAL   TOTAL seconds shared evenly by all targets: the test command's run,
#                                    from a fixed seed, so that it explores the same inputs every time
#                                    and its outcome does not depend on luck (hunts draw a new seed)
#   scripts/fuzz.sh --build          only build the targets
# A crash, a leak or a time-out fails the script; the input is kept as
# build-fuzz/findings/<target>-<kind>-<hash> and its name printed with the command that replays it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
targets=(directory icy_demux playlist header_block update_control listeners registry_text)
# The charset decoding of HTTP bodies, the 8-bit text conversion and the settings' own readers.
targets+=(text_decoding text_8bit autostart_entry settings_integer)

build_only=
seconds=10
seed=()
case "${1:-}" in
  --build) build_only=1 ;;
  --budget)
    seconds=$(( ${2:?--budget needs seconds} / ${#targets[@]} )); [ "$seconds" -ge 1 ] || seconds=1
    seed=(-seed=1) ;;
  "") ;;
  *) seconds=$1 ;;
esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DRADIO_FUZZ=ON -DRADIO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null
[ -z "$build_only" ] || exit 0

findings=$PWD/build-fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for target in "${targets[@]}"; do
  mkdir "$work/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/"
  log=$work/$target.log
  if build-fuzz/bin/fuzz_$target "${seed[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" "$work/$target" >"$log" 2>&1; then
    echo "fuzz $target: $(grep -Eo 'Done [0-9]+ runs' "$log" | tail -1) in ${seconds} s"
  else
    cp "$log" "build-fuzz/$target.log"
    echo "fuzz $target: FAILED (log: build-fuzz/$target.log)"
    grep -E '^==[0-9]+==ERROR|SUMMARY:' "$log" | head -3 || true
    # libFuzzer names the input it kept: "Test unit written to PATH".
    for input in $(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log"); do
      echo "  input: $input"
      echo "  replay: build-fuzz/bin/fuzz_$target $input"
    done
    tail -20 "$log"
    failed=1
  fi
done
exit $failed
