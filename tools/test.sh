#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test offscreen (no display needed).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" >/dev/null
bash "$top/tools/build.sh"
export QT_QPA_PLATFORM=offscreen
cd "$top/build"
# Serially: the FIFO check and the paced transfers measure real time, which a second test
# competing for the two cores would distort.
ctest --output-on-failure --timeout 300
