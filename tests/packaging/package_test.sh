#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack and inspects it: the programs, the
# icon, a valid menu entry, the manual pages, the README, the example profile file (and no
# active one), the changelog and a machine-readable
# copyright file naming the Apache License 2.0 are in it, its runtime dependencies are declared,
# and lintian reports no error.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate lintian; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kemba-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work/out" -maxdepth 1 -name '*.deb' | head -n1)
[ -n "$deb" ] || fail "cpack made no .deb"

dpkg-deb --contents "$deb" >"$work/contents"
for path in ./usr/bin/kemba-updater ./usr/bin/kiv \
  ./usr/share/applications/kemba-updater.desktop \
  ./usr/share/icons/hicolor/128x128/apps/kemba-updater.png \
  ./usr/share/icons/hicolor/48x48/apps/kemba-updater.png \
  ./usr/share/doc/kemba/README.md ./usr/share/doc/kemba/changelog.gz \
  ./usr/share/doc/kemba/copyright ./usr/share/doc/kemba/kemba-updater.profile.example \
  ./usr/share/man/man1/kiv.1.gz ./usr/share/man/man1/kemba-updater.1.gz; do
  grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
done
grep -q "kemba-updater-demo" "$work/contents" && fail "the demo build is not for installation"
# A profile file beside the program would replace the compiled profile on every machine.
grep -q "kemba-updater\.profile\$" "$work/contents" && fail "the package installs an active profile file"

dpkg-deb --extract "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/kemba-updater.desktop" ||
  fail "the menu entry does not validate"
[ "$(head -c 8 "$work/root/usr/share/icons/hicolor/128x128/apps/kemba-updater.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "the icon is not a PNG"
[ -x "$work/root/usr/bin/kemba-updater" ] || fail "kemba-updater is not executable"
for page in kiv kemba-updater; do
  zcat "$work/root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH ${page^^} 1 .*kemba $(dpkg-deb --field "$deb" Version)" ||
    fail "the manual page of $page lacks its title or the package version"
done

copyright=$work/root/usr/share/doc/kemba/copyright
head -n1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in the machine-readable format"
grep -qx "License: Apache-2.0" "$copyright" || fail "the copyright file does not name Apache-2.0"

# lintian's errors (E:) fail the package; warnings and notes are shown only.
status=0
lintian --tag-display-limit 0 --fail-on error "$deb" >"$work/lintian.log" 2>&1 || status=$?
if grep -q "^E: " "$work/lintian.log" || [ $status != 0 ]; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors (exit status $status)"
fi

depends=$(dpkg-deb --field "$deb" Depends)
for library in libc6 libcurl libgtk-3 libboost-locale; do
  grep -q "$library" <<<"$depends" || fail "Depends does not name $library: $depends"
done
echo "PASS: $(basename "$deb")"
