#!/usr/bin/env bash
# Makes the Debian package from the build folder BUILD with debian/'s own debhelper steps (those
# of dh's binary sequence after the build: the install into the package's tree, docs,
# changelog, tmpfiles, strip and -dbgsym, shlibdeps, control, builddeb), twice in two scratch
# folders, and checks it as a station would use it: the two .debs are byte-identical, the
# programs run from an unpacked root, the desktop entries and the AppStream metadata are
# valid, the documentation, man pages and icon are in place, the dependencies were worked out
# from the programs' libraries, and lintian finds no error in it. tools/package.sh builds the
# same package from the sources with dpkg-buildpackage.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check-package: $*" >&2; exit 1; }

# As dpkg-buildpackage does: every file's date is the changelog's.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

# The binary package of BUILD in Folder/brenlo-fast-test_VERSION_ARCH.deb.
make_deb() {
  local folder=$1
  mkdir -p "$folder/src"
  cp -a "$top/debian" "$folder/src/"
  cd "$folder/src"
  DESTDIR=$folder/src/debian/brenlo-fast-test cmake --install "$build" --prefix /usr >/dev/null
  dh binary --buildsystem=cmake+ninja --no-act | sed -n '/dh_auto_install/,$p' | tail -n +2 |
    while read -r step; do
      # Each step as dh runs it (debian/rules' override where it has one), quoted as dh says.
      eval "$step" >>"$folder/steps.log" 2>&1 || { cat "$folder/steps.log" >&2; fail "$step failed"; }
    done
  cd "$top"
}
make_deb "$scratch/first"
make_deb "$scratch/second"
deb=$(ls "$scratch"/first/brenlo-fast-test_*.deb)
for made in "$scratch"/first/*.deb; do
  cmp -s "$made" "$scratch/second/$(basename "$made")" ||
    fail "$(basename "$made") differs between two packagings of one build"
done
dpkg-deb --info "$deb" >/dev/null
dpkg -x "$deb" "$scratch/root"
root=$scratch/root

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
# The production tool is a utility, not a development tool; the trainer is for education.
grep -qx 'Categories=Utility;Electronics;' "$root/usr/share/applications/brenlo-fast-test.desktop" ||
  fail "the production tool's menu entry: $(grep Categories "$root/usr/share/applications/brenlo-fast-test.desktop")"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
[ ${#metainfo[@]} -eq 2 ] || fail "AppStream metadata: ${metainfo[*]}"
appstreamcli validate --no-net "${metainfo[@]}" >"$scratch/appstream.txt" 2>&1 ||
  fail "appstreamcli validate: $(cat "$scratch/appstream.txt")"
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
# The man page names every setting that the example settings explain.
man=$(zcat "$root/usr/share/man/man1/brenlo-fast-test.1.gz")
for key in $(grep -o '^[#; ]*[A-Z][A-Za-z]*=' "$doc/examples/station.ini.example" | tr -d '#; =' | sort -u); do
  grep -qw -- "$key" <<<"$man" || fail "man brenlo-fast-test does not name the setting $key"
done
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
               libqt6sql6-psql libqt6sql6-sqlite adduser; do
  count=$(tr ',' '\n' <<<"$depends" | grep -c "^ *$library\( \|$\)" || true)
  [ "$count" -eq 1 ] || fail "Depends names $library $count times: $depends"
done
# debian/changelog and the build's project version agree.
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "wrong package version"
maintainer=$(dpkg-deb --field "$deb" Maintainer)
[[ $maintainer == *"<"*"@"*">" && $maintainer != *example.com* ]] || fail "Maintainer: $maintainer"
[[ $(dpkg-deb --field "$deb" Homepage) == https://* ]] || fail "no Homepage"
ls "$scratch"/first/brenlo-fast-test-dbgsym_*.deb >/dev/null 2>&1 || fail "no -dbgsym package"

# Warnings are left to the packager; an error would keep the package out of an archive.
lintian --fail-on error "$deb" >"$scratch/lintian.txt" 2>&1 ||
  fail "lintian found errors: $(grep -E '^E:' "$scratch/lintian.txt" || cat "$scratch/lintian.txt")"
echo "package ok: $(basename "$deb")"
