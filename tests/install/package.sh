#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package from a built tree and checks what it holds and
# says: fields, exact file list, stripped binaries, valid desktop entry,
# AppStream metadata and manual page, versions in step, the binaries built
# with Debian's hardening, no lintian error.
#   package.sh BUILD_DIR VERSION HAS_DECODER HAS_SKINS
set -euo pipefail
build=$1 version=$2 has_decoder=$3 has_skins=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack could not build the package"
}
deb=$work/pakvista_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pakvista ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), the project says $version"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"
# Computed from the binaries by dpkg-shlibdeps.
depends=$(field Depends | tr ',' '\n' | awk '{ print $1 }')
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libuemf0 libseccomp2 libsndfile1 libmpg123-0 libasound2; do
  grep -Fqx "$lib" <<<"$depends" || fail "Depends lacks $lib: $(field Depends)"
done
# Metafiles are drawn by our own player: no SVG renderer, no metafile library
# but libuemf.
for lib in libqt6svg6 libemf2svg1 libwmf-0.2-7 libwmflite-0.2-7; do
  if grep -Fqx "$lib" <<<"$depends"; then fail "Depends names $lib: $(field Depends)"; fi
done

# The files, exactly: no test, simulator, benchmark or developer tool, every
# entry owned by root. Skins are checked apart since their list is theirs.
listing=$(dpkg-deb -c "$deb")
if awk '$2 != "root/root"' <<<"$listing" | grep -q .; then fail "entries not owned by root: $listing"; fi
actual=$(awk '$6 !~ /\/$/ { print substr($6, 2) ($7 == "->" ? " -> " $8 : "") }' <<<"$listing" |
  grep -v '^/usr/lib/pakvista/peaux/' | sort)
expected="/usr/bin/pakvista -> ../lib/pakvista/PakVista
/usr/lib/pakvista/PakVista
/usr/lib/pakvista/pakvista-picture-helper
/usr/share/applications/org.example.pakvista.desktop
/usr/share/doc/pakvista/changelog.gz
/usr/share/doc/pakvista/copyright
/usr/share/icons/hicolor/16x16/apps/org.example.pakvista.png
/usr/share/icons/hicolor/16x16@2/apps/org.example.pakvista.png
/usr/share/icons/hicolor/22x22/apps/org.example.pakvista.png
/usr/share/icons/hicolor/22x22@2/apps/org.example.pakvista.png
/usr/share/icons/hicolor/24x24/apps/org.example.pakvista.png
/usr/share/icons/hicolor/24x24@2/apps/org.example.pakvista.png
/usr/share/icons/hicolor/32x32/apps/org.example.pakvista.png
/usr/share/icons/hicolor/32x32@2/apps/org.example.pakvista.png
/usr/share/icons/hicolor/48x48/apps/org.example.pakvista.png
/usr/share/icons/hicolor/48x48@2/apps/org.example.pakvista.png
/usr/share/icons/hicolor/64x64/apps/org.example.pakvista.png
/usr/share/icons/hicolor/128x128/apps/org.example.pakvista.png
/usr/share/icons/hicolor/256x256/apps/org.example.pakvista.png
/usr/share/icons/hicolor/scalable/apps/org.example.pakvista.svg
/usr/share/man/man1/pakvista.1.gz
/usr/share/metainfo/org.example.pakvista.metainfo.xml"
[ "$has_decoder" = 1 ] && expected+=$'\n/usr/lib/pakvista/PakVista.dll\n/usr/share/lintian/overrides/pakvista'
expected=$(sort <<<"$expected")
[ "$actual" = "$expected" ] || fail "file list differs:
$(diff <(echo "$expected") <(echo "$actual") || true)"
if [ "$has_skins" = 1 ]; then
  grep -q '/usr/lib/pakvista/peaux/[^/]*/peau\.ini$' <<<"$listing" || fail "no sample skin in the package"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for binary in "$root"/usr/lib/pakvista/PakVista* "$root"/usr/lib/pakvista/pakvista-picture-helper; do
  file -b "$binary" | grep -q ', stripped' || fail "not stripped: $(file -b "$binary")"
done
desktop-file-validate "$root/usr/share/applications/org.example.pakvista.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.pakvista.metainfo.xml" || fail "metainfo"
man_warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/pakvista.1.gz" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "manual page: $man_warnings"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/org.example.pakvista.metainfo.xml" ||
  fail "the metainfo has no release $version"
zcat "$root/usr/share/doc/pakvista/changelog.gz" | head -1 | grep -q "^pakvista ($version) " ||
  fail "the changelog does not start with version $version"

# Debian's hardening. Two of hardening-check's readings cannot be met here:
# the control-flow note needs every linked object marked, and Debian 12's own
# C start files (Scrt1.o, crti.o) are not, so no binary of the release has it
# although the code is built with -fcf-protection; and the decoder module
# makes no libc call whose buffer size the compiler could check, so fortify
# has nothing to protect there (lintian's override says the same).
if [ "$has_decoder" = 1 ]; then
  hardening-check --nocfprotection --nofortify "$root/usr/lib/pakvista/PakVista.dll" || fail "decoder module hardening"
fi
hardening-check --nocfprotection "$root/usr/lib/pakvista/PakVista" || fail "program hardening"
hardening-check --nocfprotection "$root/usr/lib/pakvista/pakvista-picture-helper" || fail "picture helper hardening"
# Skin pictures are drawn by the picture helper only: the program itself does
# not even link the metafile player's library.
if readelf -d "$root/usr/lib/pakvista/PakVista" | grep -q 'libuemf'; then fail "the program links libuemf"; fi
readelf -d "$root/usr/lib/pakvista/pakvista-picture-helper" | grep -q 'libseccomp' || fail "the picture helper lacks libseccomp"

echo "lintian:"
lintian --fail-on error "$deb" || fail "lintian reports an error"
hardening_tags=$(lintian -EvIL +pedantic "$deb" 2>/dev/null | grep ': hardening-' || true)
[ -z "$hardening_tags" ] || fail "lintian: $hardening_tags"
echo "package ok: $(basename "$deb")"
