#!/usr/bin/env bash
# Configures and builds with warnings as errors into build/ (extra arguments go to the
# configure step). BRENLO_BUILD_TARGETS="A B" builds only those targets; everything otherwise.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# Configured once; after that Ninja reconfigures by itself when a CMake file changes, so a
# build with nothing to do returns at once.
if [ $# -gt 0 ] || [ ! -f "$top/build/build.ninja" ] ||
   ! grep -qx 'BRENLO_WERROR:BOOL=ON' "$top/build/CMakeCache.txt"; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRENLO_WERROR=ON \
    "$@" >/dev/null
fi
targets=()
for target in ${BRENLO_BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$top/build" -j "$(nproc)" "${targets[@]}"
