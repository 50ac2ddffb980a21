#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer (build-tsan/) and runs the tests of the worker threads:
# the stream workers, the fast test's watch and lock-ups (with the reader that moves no data),
# the FIFO size check. Debian's Qt is not instrumented, so TSan cannot see the ordering inside a
# few Qt internals; those, and only those, are named in tools/tsan-qt.supp. Run by hand, not in
# CI. Extra arguments go to the test program (for example --gtest_repeat=3).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$top/build-tsan" -j "$(nproc)" --target engine-tests
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$top/tools/tsan-qt.supp halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
workers='*LockUpTest*:*IdleReaderTest*:*SetupFailureTest*:*FifoCheckTest*:*FifoHangTest*:*FifoSideFailureTest*'
workers+=':*TransferTest*:*MismatchTest*:*StreamWorkersTest*:*StopTest*'
exec "$top/build-tsan/tests/engine-tests" --gtest_filter="$workers" "$@"
