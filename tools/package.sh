#!/usr/bin/env bash
# Builds the Debian source and binary packages as Debian builds them: dpkg-buildpackage -us -uc
# (debian/: debhelper, dh with CMake, every hardening feature, stripped programs with their
# symbols in -dbgsym) in a clean copy of the tree, build-package/brenlo-fast-test-VERSION (the
# files git knows, committed or not), so that the working tree gets none of the build's files.
# The .dsc, the source tarball, the .debs, the .buildinfo and the .changes land in
# build-package/. Then lintian --pedantic checks all of them: an error or a warning fails the
# script.
#
# BRENLO_MAINTAINER="Name <address>" and BRENLO_HOMEPAGE=URL replace the neutral defaults of
# debian/control (the maintainer also in the changelog's trailer) in that copy.
# --check-reproducible then builds once more, in build-package/again/, and fails unless every
# .deb is byte-identical to the first build's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" >/dev/null
out=$top/build-package
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)

# One build in Folder: the copy, then dpkg-buildpackage.
build() {
  local folder=$1 src=$1/brenlo-fast-test-$version
  rm -rf "$folder"
  mkdir -p "$src"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
     tar --null -T - -cf -) | tar -xf - -C "$src"
  if [ -n "${BRENLO_MAINTAINER:-}" ]; then
    sed -i "s|^Maintainer: .*|Maintainer: $BRENLO_MAINTAINER|" "$src/debian/control"
    sed -i "s|^ -- [^>]*>  | -- $BRENLO_MAINTAINER  |" "$src/debian/changelog"
  fi
  if [ -n "${BRENLO_HOMEPAGE:-}" ]; then
    sed -i "s|^Homepage: .*|Homepage: $BRENLO_HOMEPAGE|" "$src/debian/control"
  fi
  (cd "$src" && dpkg-buildpackage -us -uc >"$folder/build.log" 2>&1) || {
    tail -n 40 "$folder/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $folder/build.log" >&2
    return 1
  }
}

build "$out"
for file in "$out"/*.dsc "$out"/*.tar.* "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes; do
  [ -e "$file" ] && echo "$file"
done
lintian --pedantic --fail-on error,warning "$out"/*.changes

if [ "${1:-}" = "--check-reproducible" ]; then
  build "$out/again"
  for deb in "$out"/*.deb; do
    name=$(basename "$deb")
    cmp -s "$deb" "$out/again/$name" ||
      { echo "package.sh: $name differs between two builds of the same tree" >&2; exit 1; }
    echo "identical in two builds: $name (sha256 $(sha256sum <"$deb" | cut -c1-16)...)"
  done
fi
