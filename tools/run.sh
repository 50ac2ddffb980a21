#!/usr/bin/env bash
# The main job: installs what is missing, builds the simulator program (and nothing else: not
# the tests), and starts the operator window on the simulated bench. Without a display it runs
# the bundled demonstration script instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" >/dev/null
BRENLO_BUILD_TARGETS=brenlo-fast-test-sim bash "$top/tools/build.sh"
exec "$top/build/brenlo-fast-test-sim" "$@"
