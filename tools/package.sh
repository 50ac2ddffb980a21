#!/usr/bin/env bash
# Builds the Debian package into build/package/ and checks it with lintian when lintian is
# installed (lintian errors fail the script; warnings are shown).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" >/dev/null
bash "$top/tools/build.sh"
cd "$top/build"
cpack -G DEB >/dev/null
deb=$(ls -t package/*.deb | head -n 1)
echo "$top/build/$deb"
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb"
fi
