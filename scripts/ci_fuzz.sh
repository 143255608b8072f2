#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time, starting from its committed seed corpus. Any crash, leak,
# sanitizer report, time-out or failed check fails the run; the input that
# caused it is left in the build folder's artifacts/ and printed.
#
# Usage: scripts/ci_fuzz.sh [build-dir]
# FUZZ_SECONDS (default 60) sets how long each target runs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_config_payload fuzz_exchanges fuzz_download)
start=$(date +%s)

# libFuzzer's runtime comes with clang's runtime libraries (libclang-rt-dev).
packages=(cmake make clang libclang-rt-dev qtbase5-dev libqt5serialport5-dev)
"$here/scripts/install_packages.sh" "${packages[@]}"
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' > "$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/err"; then
  cat "$probe/err" >&2
  echo "clang++ cannot link a libFuzzer target" >&2
  exit 1
fi
rm -rf "$probe"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLMIR_BUILD_FUZZ=ON -DTOLMIR_SANITIZE=address -DTOLMIR_WERROR=ON -DTOLMIR_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"
built=$(date +%s)

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts"
  mkdir -p "$work" "$artifacts"
  t0=$(date +%s)
  echo "== $t: ${seconds} s"
  if ! (cd "$build" && "./tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work" "$here/tests/fuzz/corpus/$t" \
        >"$build/$t.log" 2>&1); then
    status=1
    tail -n 60 "$build/$t.log"
    echo "FAILED: $t (inputs in $artifacts)"
    for a in "$artifacts/$t"-*; do
      [ -e "$a" ] && { echo "-- $a"; od -An -tx1 -v "$a" | head -n 40; }
    done
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/$t.log" || true
  fi
  echo "$t: $(( $(date +%s) - t0 )) s"
done
end=$(date +%s)
echo "fuzz run: build $((built - start)) s, fuzzing $((end - built)) s, total $((end - start)) s"
exit $status
