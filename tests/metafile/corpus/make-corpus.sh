#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Remakes the metafile corpus of the player tests from the drawings in
# drawings/: each one exported to EMF and WMF by Inkscape and by LibreOffice
# Draw, with beside each file (NAME.emf.png, NAME.wmf.png) the picture that
# its producer itself draws of it at 96 dots per inch. LibreOffice's WMF
# files carry a copy of the EMF they were made from, which readers draw in
# their place; libreoffice/NAME-records.wmf is the same file without that
# copy, so that its WMF records are drawn (and compared) too.
#
# Needs Inkscape 1.2 and LibreOffice Draw 7.4 (Debian 12) and python3: a
# developer's tool, not run by ./test. Run it from anywhere:
#   tests/metafile/corpus/make-corpus.sh
set -euo pipefail
cd "$(dirname "$0")"
command -v inkscape >/dev/null && command -v soffice >/dev/null || {
  echo "make-corpus.sh: needs inkscape and soffice" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both programs keep their settings under HOME: give them fresh ones.
export HOME=$work/home
mkdir -p "$HOME/.config/inkscape" inkscape libreoffice
# Text stays text (Inkscape turns it into outlines unless told).
cat >"$HOME/.config/inkscape/preferences.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<inkscape xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" version="1">
  <group id="extensions" org.inkscape.output.emf.textToPath="false" org.inkscape.output.wmf.textToPath="false" />
</inkscape>
EOF
office=(soffice --headless "-env:UserInstallation=file://$work/office")

# ---- Inkscape: export, then its own rendering of what it exported.
for svg in drawings/*.svg; do
  name=$(basename "$svg" .svg)
  for format in emf wmf; do
    inkscape --export-type=$format --export-filename="inkscape/$name.$format" "$svg" 2>/dev/null
    inkscape --export-type=png --export-dpi=96 --export-filename="inkscape/$name.$format.png" \
      "inkscape/$name.$format" 2>/dev/null
  done
done

# ---- LibreOffice Draw: export.
mkdir -p "$work/exported"
"${office[@]}" --convert-to emf --outdir "$work/exported" drawings/*.svg >/dev/null
"${office[@]}" --convert-to wmf --outdir "$work/exported" drawings/*.svg >/dev/null
cp "$work"/exported/*.emf "$work"/exported/*.wmf libreoffice/

# The WMF files without the EMF copy: their comment records of the "WMFC"
# kind left out.
for wmf in libreoffice/*.wmf; do
  case $wmf in *-records.wmf) continue ;; esac
  python3 - "$wmf" "${wmf%.wmf}-records.wmf" <<'EOF'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = bytearray(data[:40])  # placeable header and header
at = 40
while at + 6 <= len(data):
    words, function = struct.unpack_from('<IH', data, at)
    record = data[at:at + 2 * words]
    at += 2 * words
    if function == 0x0626 and struct.unpack_from('<H', record, 6)[0] == 0x000F and record[10:14] == b'WMFC':
        continue
    out += record
    if function == 0:
        break
struct.pack_into('<I', out, 22 + 6, len(out[22:]) // 2)  # the header's file size in words
open(sys.argv[2], 'wb').write(out)
EOF
done

# Its own rendering: each file is the only picture of a drawing whose page is
# the picture's size at 96 dpi, and the page is exported as PNG.
mkdir -p "$work/pages"
for file in libreoffice/*.emf libreoffice/*.wmf; do
  python3 - "$file" "$work/pages/$(basename "$file" | tr . _).fodg" <<'EOF'
import base64, struct, sys
path, out = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
if path.endswith('.emf'):
    left, top, right, bottom = struct.unpack_from('<4i', data, 24)  # the frame, 1/100 mm, inclusive
    width, height = round((right - left + 1) * 96 / 2540), round((bottom - top + 1) * 96 / 2540)
    mime = 'image/x-emf'
else:
    left, top, right, bottom, inch = struct.unpack_from('<4hH', data, 6)  # the placeable frame
    width, height = round((right - left) * 96 / inch), round((bottom - top) * 96 / inch)
    mime = 'image/x-wmf'
w, h = '%.6fin' % (width / 96), '%.6fin' % (height / 96)
open(out, 'w').write(f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.graphics">
 <office:styles/>
 <office:automatic-styles>
  <style:page-layout style:name="PM0">
   <style:page-layout-properties fo:margin-top="0cm" fo:margin-bottom="0cm" fo:margin-left="0cm"
     fo:margin-right="0cm" fo:page-width="{w}" fo:page-height="{h}" style:print-orientation="landscape"/>
  </style:page-layout>
  <style:style style:name="dp1" style:family="drawing-page">
   <style:drawing-page-properties draw:background-size="border" draw:fill="none"/>
  </style:style>
  <style:style style:name="gr1" style:family="graphic">
   <style:graphic-properties draw:stroke="none" draw:fill="none"/>
  </style:style>
 </office:automatic-styles>
 <office:master-styles>
  <draw:layer-set><draw:layer draw:name="layout"/></draw:layer-set>
  <style:master-page style:name="Default" style:page-layout-name="PM0" draw:style-name="dp1"/>
 </office:master-styles>
 <office:body><office:drawing>
  <draw:page draw:name="page1" draw:master-page-name="Default">
   <draw:frame draw:style-name="gr1" draw:layer="layout" svg:width="{w}" svg:height="{h}" svg:x="0cm" svg:y="0cm">
    <draw:image draw:mime-type="{mime}"><office:binary-data>{base64.b64encode(data).decode()}</office:binary-data></draw:image>
   </draw:frame>
  </draw:page>
 </office:drawing></office:body>
</office:document>
''')
EOF
done
"${office[@]}" --convert-to png --outdir "$work/pages" "$work"/pages/*.fodg >/dev/null
for file in libreoffice/*.emf libreoffice/*.wmf; do
  cp "$work/pages/$(basename "$file" | tr . _).png" "$file.png"
done
ls -l inkscape libreoffice
