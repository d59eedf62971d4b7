#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The demo ./run plays without a display, played by the same script: under
# its own Xvfb, against the simulator on a free port, the sounds on ALSA's
# null device. It must end by itself, with a screenshot of each status shown,
# among them every status the flow goes through, and a start in each sample
# skin that shows the skin.
#   tst_demo.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1 build=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

env -u DISPLAY -u WAYLAND_DISPLAY PAKVISTA_SIM_PORT=0 PAKVISTA_AUDIO_DEVICE=null XDG_CACHE_HOME="$work/cache" \
  "$src/scripts/demo.sh" "$build" "$work/demo" || fail "the demo did not play to its end"

demo=$work/demo shots=$work/demo/screenshots
index=$shots/index.txt
statuses=$(awk -F'\t' '$2 == "status"' "$demo/trace.log" | wc -l)
pictures=$(find "$shots" -name 'status-*.png' | wc -l)
# Besides one screenshot per status, a window that appears before its first
# status leaves one of itself as it appears.
appearances=$(grep -c $'\t(the window as it appears)$' "$index" || true)
[ "$statuses" -gt 0 ] || fail "no status shown"
[ "$pictures" -eq $((statuses + appearances)) ] ||
  fail "$statuses statuses shown, $appearances windows appearing, $pictures screenshots"
[ "$(wc -l <"$index")" -eq "$pictures" ] || fail "index.txt does not list each screenshot: $(cat "$index")"
while IFS=$'\t' read -r picture _; do
  file -b "$shots/$picture" | grep '^PNG image data, [1-9][0-9]* x [1-9]' >/dev/null || fail "$picture: $(file -b "$shots/$picture")"
done <"$index"

# The flow: the credential prompt, the console check (the offer still shown,
# the parcel number found), then the tracker's history changing, the relay
# point and the collection.
for status in "-	Aucune information..." "-	Recherche en cours..." "OKLIEN	Aucun changement :" \
  "NOCHANGE	Colis en préparation" "CHANGE	Bonne nouvelle :" "OKCOLIS	Colis signalé !" \
  "UNDON	Tiens, encore là ?"; do
  grep -qF "	$status" "$index" || fail "no screenshot of \"$status\": $(cat "$index")"
done

# Each sample skin shows each status of its start in its own way: none of
# its screenshots is the built-in skin's of the same status at the last
# start before.
last=$(awk -F'\t' '$2 ~ /^start / { s = $2 } END { print s }' "$index")
[ -n "$last" ] || fail "no start in the built-in skin"
skins=0
for folder in "$build"/app/peaux/*/; do
  skin=$(basename "$folder")
  skins=$((skins + 1))
  shown=$(awk -F'\t' -v s="skin $skin" '$2 == s' "$index")
  [ -n "$shown" ] || fail "no screenshot in the skin $skin"
  while IFS=$'\t' read -r picture _ key title; do
    builtin=$(awk -F'\t' -v s="$last" -v k="$key" -v t="$title" '$2 == s && $3 == k && $4 == t { print $1 }' "$index")
    [ -n "$builtin" ] || fail "the skin $skin showed \"$key $title\", which the built-in skin did not"
    ! cmp -s "$shots/$picture" "$shots/$builtin" || fail "$picture, in the skin $skin, is the built-in $builtin"
  done <<<"$shown"
done
[ "$skins" -gt 0 ] || fail "no sample skin in $build/app/peaux"
echo "demo ok: $statuses screenshots, $skins sample skins"
