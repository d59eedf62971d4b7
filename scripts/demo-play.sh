#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Plays the demo on the X display it is given (scripts/demo.sh uses Xvfb):
# the credential prompt on the first start, then one start per parcel step,
# with a screenshot of each status shown, then one start in each sample skin.
# DEMO_FOLDER/trace.log is the program's trace, SHOTS_FOLDER/index.txt lists
# each screenshot with its start and its status.
# Usage: demo-play.sh DEMO_FOLDER SHOTS_FOLDER (PAKVISTA_INI names the
# settings tool)
#
# Every wait is for something the program reports: its window, a line of its
# trace, its end. Each gives up after PAKVISTA_DEMO_WAIT seconds (60 unless
# it says otherwise) with a message, and so does the play when the program
# reports an error or a message box, or ends before it is closed.
set -euo pipefail
demo=$1
# No sound card here: the status sounds go to ALSA's null device.
export PAKVISTA_SCREENSHOTS=$2 QT_QPA_PLATFORM=xcb PAKVISTA_AUDIO_DEVICE=null
export PAKVISTA_TRACE=$demo/trace.log
limit=${PAKVISTA_DEMO_WAIT:-60}
index=$PAKVISTA_SCREENSHOTS/index.txt
mkdir -p "$PAKVISTA_SCREENSHOTS"
: >"$PAKVISTA_TRACE"
: >"$index"
tab=$'\t'

app=
fail() {
  echo "error: $*" >&2
  if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
    kill "$app" 2>/dev/null || true
  fi
  exit 1
}

# xdotool, which waits for nothing longer than the limit.
xdo() { timeout "$limit" xdotool "$@" || fail "xdotool $1 failed or did not return within $limit s"; }
shots() { find "$PAKVISTA_SCREENSHOTS" -maxdepth 1 -name 'status-*.png' | wc -l; }
# The trace lines written since the program was started.
new_trace() { tail -n "+$((trace_from + 1))" "$PAKVISTA_TRACE"; }
# (Readers that take their whole input: under pipefail, one that stops at
# the first line could fail the writer.)
traced() { new_trace | grep -F -- "$tab$1$tab$2" >/dev/null; }
# focused WINDOW WIDGET: the program's last word on where its keyboard goes
# names that widget of that window.
focused() { [ "$(new_trace | awk -F'\t' '$2 == "focus" { w = $3 "\t" $4 } END { print w }')" = "$1$tab$2" ]; }
# The program's window; message boxes bear the same title but come after it.
window() { xdotool search --onlyvisible --name '^Pakvista$' 2>/dev/null | sed -n 1p || true; }
has_window() { [ -n "$(window)" ]; }

# wait_until WHAT COMMAND...: polls COMMAND until it succeeds.
wait_until() {
  local what=$1 deadline=$((SECONDS + limit)) reported
  shift
  until "$@"; do
    reported=$(new_trace | grep -E "^[0-9]+$tab(error|box)$tab" | sed -n 1,3p || true)
    [ -z "$reported" ] || fail "PakVista reported, while waiting for $what: $reported"
    kill -0 "$app" 2>/dev/null || fail "PakVista ended while waiting for $what"
    [ "$SECONDS" -lt "$deadline" ] || fail "no $what within $limit s"
    sleep 0.2
  done
}

# start_app LABEL WHAT: starts the program and waits for its window; LABEL
# names the start in the index.
start_app() {
  label=$1
  echo "$2"
  trace_from=$(wc -l <"$PAKVISTA_TRACE")
  shots_from=$(shots)
  (cd "$demo" && exec ./PakVista) &
  app=$!
  wait_until "window of PakVista ($label)" has_window
}

# close_app: clicks the close button, waits for the program to end, and
# checks that each status it showed left its screenshot.
close_app() {
  local w width= line rc=0
  w=$(window)
  [ -n "$w" ] || fail "the window of PakVista is gone ($label)"
  while read -r line; do
    case $line in WIDTH=*) width=${line#WIDTH=} ;; esac
  done < <(xdo getwindowgeometry --shell "$w")
  [ -n "$width" ] || fail "no geometry for the window of PakVista ($label)"
  # The close button is 18 pixels square, 33 pixels from the window's right
  # edge and 14 or 15 from its top, whatever the skin: click its middle.
  xdo mousemove --window "$w" $((width - 24)) 23 click 1
  local deadline=$((SECONDS + limit))
  while kill -0 "$app" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] ||
      fail "the window did not close within $limit s of a click on its close button at ($((width - 24)), 23) ($label)"
    sleep 0.2
  done
  wait "$app" || rc=$?
  app=
  [ "$rc" -eq 0 ] || fail "PakVista ended with status $rc ($label)"

  local statuses=() i
  mapfile -t statuses < <(new_trace | awk -F'\t' '$2 == "status" { print $3 "\t" $4 }')
  # A window that appears before its first status leaves a picture of the
  # board as it appears, ahead of those of the statuses.
  if [ $(($(shots) - shots_from)) -eq $((${#statuses[@]} + 1)) ]; then
    statuses=($'-\t(the window as it appears)' "${statuses[@]}")
  fi
  [ $(($(shots) - shots_from)) -eq "${#statuses[@]}" ] ||
    fail "${#statuses[@]} statuses shown but $(($(shots) - shots_from)) screenshots left ($label)"
  for i in "${!statuses[@]}"; do
    printf 'status-%02d.png\t%s\t%s\n' $((shots_from + i + 1)) "$label" "${statuses[i]}" >>"$index"
  done
}

# start_check LABEL WHAT: a start with credentials, to the end of its check.
start_check() {
  start_app "$1" "$2"
  wait_until "end of the check ($label)" traced check end
  close_app
}

if ! grep -q '^LOGIN=' "$demo/Pakvista.ini" 2>/dev/null; then
  start_app "first start" "First start: the credential prompt, then the console check and the first tracker check"
  wait_until "credential prompt" traced status "-${tab}Aucune information..."
  # What a desktop does for a new window; each field is typed into once the
  # program says it has the keyboard.
  xdo windowfocus --sync "$(window)"
  wait_until "the keyboard in the login field" focused Form1 Edit2
  xdo type --delay 40 abcdefg12
  xdo key Tab
  wait_until "the keyboard in the password field" focused Form1 Edit3
  xdo type --delay 40 s3cret
  xdo mousemove --window "$(window)" 85 180 click 1 # "OK"
  wait_until "end of the check ($label)" traced check end
  close_app
fi
for step in 1 2 3 4 5; do
  start_check "start $step" "Start $step: a tracker check"
done
for skin in "$demo"/peaux/*/; do
  skin=$(basename "$skin")
  "$PAKVISTA_INI" "$demo/Pakvista.ini" CONFIGURATION PEAU "$skin"
  start_check "skin $skin" "A start in the skin $skin"
done
"$PAKVISTA_INI" "$demo/Pakvista.ini" CONFIGURATION PEAU ""
