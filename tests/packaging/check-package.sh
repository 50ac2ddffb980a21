#!/usr/bin/env bash
# Builds the Debian package from the build folder BUILD, unpacks it into a scratch root and
# checks it as a station would use it: the programs run from there, the desktop entries are
# valid, the documentation, man pages and icon are in place, the dependencies were worked out
# from the programs' libraries, and lintian finds no error in it.
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$build"
cpack -G DEB -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
dpkg-deb --info "$deb" >/dev/null
dpkg -x "$deb" "$scratch/root"
root=$scratch/root

fail() { echo "check-package: $*" >&2; exit 1; }

got=$(env -u LD_LIBRARY_PATH "$root/usr/bin/brenlo-fast-test-sim" --version)
[ "$got" = "brenlo-fast-test-sim $version" ] || fail "--version printed '$got'"
got=$(env -u LD_LIBRARY_PATH "$root/usr/bin/brenlo-fast-test" --version)
[ "$got" = "brenlo-fast-test $version" ] || fail "--version printed '$got'"

# The installed simulator runs a bench script end to end.
got=$(printf 'plug 0 0x800F reference\nplug 1 0x800C\ncable 0 1\ntick\nprint control DetTestLabel\n' |
      env -u LD_LIBRARY_PATH "$root/usr/bin/brenlo-fast-test-sim" --script -)
[ "$got" = 'control| DetTestLabel text="FOUND @ 1" enabled=yes' ] || fail "script printed '$got'"

for entry in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "$entry is not valid"
done
for file in usr/share/icons/hicolor/scalable/apps/brenlo-fast-test.svg \
            usr/share/man/man1/brenlo-fast-test.1.gz usr/share/man/man1/brenlo-fast-test-sim.1.gz \
            usr/share/doc/brenlo-fast-test/README.md usr/share/doc/brenlo-fast-test/copyright \
            usr/share/doc/brenlo-fast-test/changelog.gz \
            usr/share/doc/brenlo-fast-test/examples/station.ini.example \
            usr/share/doc/brenlo-fast-test/examples/70-brenlo-boards.rules \
            usr/share/doc/brenlo-fast-test/central-roles.sql; do
  [ -s "$root/$file" ] || fail "$file is missing"
done

# The installed README names only files that the package installs (what it tells the user to
# install under /usr/local is theirs).
doc=$root/usr/share/doc/brenlo-fast-test
for path in $(grep -o '/usr/[A-Za-z0-9_./-]*[A-Za-z0-9_-]' "$doc/README.md" | grep -v '^/usr/local/' | sort -u); do
  [ -e "$root$path" ] || fail "the installed README names $path, which the package does not install"
done
grep -q 'TAG+="uaccess"' "$doc/examples/70-brenlo-boards.rules" || fail "the udev rule lacks uaccess"
# The example settings are all taken: no warning in Memo1, and its plan in the window.
got=$(printf 'print detail\nprint control RunList\n' |
      env -u LD_LIBRARY_PATH "$root/usr/bin/brenlo-fast-test-sim" \
        --config "$doc/examples/station.ini.example" --script -)
[ "$got" = 'detail| Memo1
control| RunList enabled=no items="Test 2","Test 0" selected=none' ] ||
  fail "the example settings gave '$got'"

# The one-copy lock's folder: writable only by root and the group brenlo, which the postinst
# makes.
tmpfiles=$root/usr/lib/tmpfiles.d/brenlo-fast-test.conf
grep -qx 'd /run/brenlo-fast-test 3770 root brenlo -' "$tmpfiles" ||
  fail "$tmpfiles lacks the lock folder's line: $(cat "$tmpfiles" 2>&1)"
dpkg-deb -e "$deb" "$scratch/control"
grep -q '^ *addgroup --system brenlo$' "$scratch/control/postinst" ||
  fail "the postinst does not make the group brenlo"
grep -q 'systemd-tmpfiles .*--create brenlo-fast-test.conf' "$scratch/control/postinst" ||
  fail "the postinst does not make the lock folder"

depends=$(dpkg-deb --field "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libqt6network6 libqt6svg6 libc6 \
               libqt6sql6-psql adduser; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "wrong package version"

# Warnings are left to the packager; an error would keep the package out of an archive.
lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 ||
  fail "lintian found errors: $(grep -E '^E:' "$scratch/lintian.txt" || cat "$scratch/lintian.txt")"
echo "package ok: $(basename "$deb")"
