#!/usr/bin/env bash
# Configures and builds everything with warnings as errors into build/ (extra arguments go to
# the configure step).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENLO_WERROR=ON \
  "$@" >/dev/null
cmake --build "$top/build" -j "$(nproc)"
