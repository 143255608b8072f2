#!/usr/bin/env bash
# Builds the project with a sanitizer and runs the whole test suite under it.
# Any sanitizer report fails the run: the sanitizers stop the test program at
# the first report, with a non-zero exit status that ctest counts as a failure.
#
# Usage: scripts/ci_sanitizers.sh address|thread [build-dir]
#   address  AddressSanitizer + UndefinedBehaviorSanitizer (+ leak checks), into build-asan/
#   thread   ThreadSanitizer, into build-tsan/
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-}
case "$kind" in
  address) build=${2:-$here/build-asan} ;;
  thread) build=${2:-$here/build-tsan} ;;
  *) echo "usage: $0 address|thread [build-dir]" >&2; exit 2 ;;
esac
supp=$here/scripts/sanitizers
start=$(date +%s)

# Same packages and compiler as the normal build, warnings errors as there;
# only what the tests need.
"$here/scripts/setup.sh" "$build" -DTOLMIR_SANITIZE="$kind" -DTOLMIR_WERROR=ON -DTOLMIR_BUILD_BENCH=OFF \
  -DTOLMIR_BUILD_FUZZ=OFF
built=$(date +%s)

if [ "$kind" = address ]; then
  export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
else
  export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"
fi

cd "$build"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2 || status=$?
end=$(date +%s)
echo "sanitizer run ($kind): build $((built - start)) s, tests $((end - built)) s, total $((end - start)) s"
exit $status
