#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running, testing and packaging need, and only
# those that are missing: with everything installed it asks dpkg and returns at once.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libxcb1-dev libgtest-dev
          fonts-liberation libqt6sql6-sqlite libqt6sql6-psql libpq-dev postgresql qt6-svg-dev libqt6svg6
          dpkg-dev debhelper pkgconf file desktop-file-utils appstream lintian chromium
          libxml2-utils)
# One question to dpkg for all of them: a package it does not know is missing too.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null |
            awk '$2 == "installed" { print $1 }' || true)
missing=()
for package in "${packages[@]}"; do
  grep -qx -- "$package" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
as_root apt-get update -q
as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
