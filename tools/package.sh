#!/usr/bin/env bash
# Builds the Debian package as Debian builds one, in a build folder of its own
# (build-package/): only the installed programs, no -Werror, Debian's compiler and linker
# flags from dpkg-buildflags with every hardening feature (fortify, stack protector, relro,
# bindnow, PIE), and stripped programs whose debug symbols go into the -dbgsym package beside
# it. Then checks the package with lintian --pedantic when lintian is installed: an error or
# a warning fails the script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" >/dev/null
build=$top/build-package
cd "$top"  # dpkg-buildflags maps this folder out of the debug information
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$build" -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DBRENLO_BENCHMARK=OFF -DBRENLO_WERROR=OFF \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
rm -f package/*.deb package/*.ddeb
cpack -G DEB >/dev/null
# CMake's dbgsym package lists its files in md5sums by their paths in the build folder; it is
# remade as Debian's debhelper makes one: the symbol files readable, not executable, their
# sums by installed path, and the documentation folder a link to the package's own.
for ddeb in package/*.ddeb; do
  [ -e "$ddeb" ] || continue
  tree=$(mktemp -d)
  dpkg-deb -R "$ddeb" "$tree"
  find "$tree/usr/lib/debug" -type f -exec chmod 0644 {} +
  name=$(dpkg-deb -f "$ddeb" Package)
  mkdir -p "$tree/usr/share/doc"
  ln -s "${name%-dbgsym}" "$tree/usr/share/doc/$name"
  (cd "$tree" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) \
    > "$tree/DEBIAN/md5sums"
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$ddeb" >/dev/null
  rm -rf "$tree"
done
for file in package/*.deb package/*.ddeb; do
  [ -e "$file" ] && echo "$build/$file"
done
if command -v lintian >/dev/null; then
  lintian --pedantic --fail-on error,warning package/*.deb package/*.ddeb
fi
