#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Plays the demo on the X display it is given (./run uses Xvfb): the
# credential prompt on the first start, then one start per parcel step, with
# a screenshot of each status shown, then one start in each sample skin.
# Usage: demo-play.sh DEMO_FOLDER SHOTS_FOLDER (PAKVISTA_INI names the
# settings tool)
set -euo pipefail
demo=$1
# No sound card here: the status sounds go to ALSA's null device.
export PAKVISTA_SCREENSHOTS=$2 QT_QPA_PLATFORM=xcb PAKVISTA_AUDIO_DEVICE=null
mkdir -p "$PAKVISTA_SCREENSHOTS"

window() { xdotool search --sync --onlyvisible --name '^Pakvista$' | head -1; }
# A left click at a point of the window's client area.
click_at() { xdotool mousemove --window "$(window)" "$1" "$2" click 1; }
start_app() {
  (cd "$demo" && exec ./PakVista) &
  app=$!
  window >/dev/null
}
close_app() {
  click_at 331 23 # the close button
  wait "$app" || true
}

if ! grep -q '^LOGIN=' "$demo/Pakvista.ini" 2>/dev/null; then
  echo "First start: the credential prompt, then the console check and the first tracker check"
  start_app
  sleep 1
  xdotool windowfocus --sync "$(window)" # what a desktop does for a new window
  xdotool type --delay 40 abcdefg12
  xdotool key Tab
  xdotool type --delay 40 s3cret
  click_at 85 180 # "OK"
  sleep 7
  close_app
fi
for step in 1 2 3 4 5; do
  echo "Start $step: a tracker check"
  start_app
  sleep 5
  close_app
done
for skin in "$demo"/peaux/*/; do
  skin=$(basename "$skin")
  echo "A start in the skin $skin"
  "$PAKVISTA_INI" "$demo/Pakvista.ini" CONFIGURATION PEAU "$skin"
  start_app
  sleep 5
  close_app
done
"$PAKVISTA_INI" "$demo/Pakvista.ini" CONFIGURATION PEAU ""
