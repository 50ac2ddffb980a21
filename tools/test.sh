#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test offscreen (no display needed); then
# builds again with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and runs
# every test there too. BRENLO_TEST_SANITIZE=off skips the second pass for a quick local run;
# BRENLO_TEST_JOBS sets how many tests run at once (2: the tests are made to pass on a busy
# two-core machine, and the lock-up and FIFO tests spend most of their time waiting).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${BRENLO_TEST_JOBS:-2}
step() { echo "== $1: $(( SECONDS - mark )) s"; mark=$SECONDS; }
mark=$SECONDS
bash "$top/tools/install-deps.sh" >/dev/null
bash "$top/tools/build.sh"
step build
export QT_QPA_PLATFORM=offscreen
(cd "$top/build" && ctest --output-on-failure --timeout 300 -j "$jobs")
step tests

if [ "${BRENLO_TEST_SANITIZE:-on}" != off ]; then
  cmake -S "$top" -B "$top/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRENLO_SANITIZE=ON >/dev/null
  cmake --build "$top/build-asan" -j "$(nproc)"
  step "sanitizer build"
  # A sanitizer report ends the program with a failing status, so the test that ran it fails.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
  (cd "$top/build-asan" && ctest --output-on-failure --timeout 600 -j "$jobs" -E '^package\.')
  step "sanitizer tests"
fi
