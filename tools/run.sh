#!/usr/bin/env bash
# The main job: installs what is missing, builds, and starts the operator window on the
# simulated bench. Without a display it runs the bundled demonstration script instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" >/dev/null
bash "$top/tools/build.sh"
exec "$top/build/brenlo-fast-test-sim" "$@"
