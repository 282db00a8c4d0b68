#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan) and runs each for a bounded time on a scratch copy of
# its seed corpus: the short run that every test run makes. Longer hunts: scripts/fuzz.sh SECONDS.
# A crash, a leak or a time-out fails the script and leaves the input in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-10}
targets=(directory icy_demux playlist header_block update_control listeners registry_text)
# The charset decoding of HTTP bodies, the 8-bit text conversion and the settings' own readers.
targets+=(text_decoding text_8bit autostart_entry settings_integer)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DRADIO_FUZZ=ON -DRADIO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

findings=build-fuzz/findings
mkdir -p "$findings"
failed=0
for target in "${targets[@]}"; do
  scratch=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$scratch/"
  if build-fuzz/bin/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" "$scratch" >"build-fuzz/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -Eo 'Done [0-9]+ runs' "build-fuzz/$target.log" | tail -1) in ${seconds} s"
  else
    echo "fuzz $target: FAILED (build-fuzz/$target.log, inputs in $findings)"
    tail -20 "build-fuzz/$target.log"
    failed=1
  fi
  rm -rf "$scratch"
done
exit $failed
