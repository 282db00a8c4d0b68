#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each on a scratch copy of the seed corpus kept in fuzz/corpus/.
#   scripts/fuzz.sh --fixed     each target for its fixed number of inputs from a fixed seed: the test
#                               command's run. It tries the same inputs every time, so its outcome
#                               depends neither on luck nor on the machine's speed (a slow machine
#                               takes longer); the summary line of each target is the same every run.
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 10) from a new seed: longer hunts
#   scripts/fuzz.sh --build     only build the targets
# A crash, a sanitizer report, a leak or a time-out fails the script; the input is kept as
# build-fuzz/findings/<target>-<kind>-<hash> and its name printed with the command that replays it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# target | longest input (bytes) | inputs of the fixed run (about 5 s of an idle core each)
# The longest input reaches past the limit the code under test enforces, where it has one: 64 KiB for
# the playlist reader (after the input's type line), the header block (with its line ends) and the
# update control file, so 65 KiB; two of the ICY demux's largest metadata blocks (2 x 4081 bytes and
# the audio between) for the demux; libFuzzer's default elsewhere.
table=(
  "directory 4096 120000"
  "icy_demux 9216 60000"
  "playlist 66560 15000"
  "header_block 66560 25000"
  "update_control 66560 25000"
  "listeners 4096 12000"
  "registry_text 4096 4000"
  # The charset decoding of HTTP bodies, the 8-bit text conversion and the settings' own readers.
  "text_decoding 4096 200000"
  "text_8bit 4096 300000"
  "autostart_entry 4096 200000"
  "settings_integer 4096 500000"
)
targets=()
for row in "${table[@]}"; do targets+=("${row%% *}"); done

mode=hunt
seconds=10
case "${1:-}" in
  --build) mode=build ;;
  --fixed) mode=fixed ;;
  "") ;;
  *) seconds=$1 ;;
esac

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DRADIO_FUZZ=ON -DRADIO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null
[ "$mode" != build ] || exit 0

findings=$PWD/build-fuzz/findings
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for row in "${table[@]}"; do
  read -r target max_len runs <<<"$row"
  mkdir "$work/$target"
  cp -r "fuzz/corpus/$target/." "$work/$target/"
  log=$work/$target.log
  if [ "$mode" = fixed ]; then
    # The same inputs every run: the seed and the count are fixed, the corpus folder is not read again
    # while the run adds to it, and addresses are the same every run (comparisons the fuzzer learns
    # from include pointers; with the address space laid out at random they differ from run to run).
    run=(setarch "$(uname -m)" -R "build-fuzz/bin/fuzz_$target" -seed=1 -runs="$runs" -reload=0)
  else
    run=("build-fuzz/bin/fuzz_$target" -max_total_time="$seconds")
  fi
  began=$SECONDS
  if "${run[@]}" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" "$work/$target" >"$log" 2>&1; then
    # "#N DONE cov: C ft: F corp: K/SIZE": the same every fixed run.
    echo "fuzz $target: $(grep -E '^#[0-9]+' "$log" | tail -1 | grep -Eo '^#[0-9]+|cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' |
      tr '\n' ' ' | sed 's/^#\([0-9]*\) /\1 inputs, /')in $((SECONDS - began)) s"
  else
    cp "$log" "build-fuzz/$target.log"
    echo "fuzz $target: FAILED (log: build-fuzz/$target.log)"
    grep -E '^==[0-9]+==ERROR|SUMMARY:|runtime error:' "$log" | head -3 || true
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
