#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# The demo, shared by ./run and its test: a program folder of its own whose
# settings point at the site simulator, the simulator, then the program.
# With a display, the program starts again each time it is closed (Ctrl-C to
# stop); without one, scripts/demo-play.sh plays the whole flow under Xvfb and
# keeps a screenshot of each status shown in DEMO_FOLDER/screenshots/.
#   demo.sh BUILD_DIR DEMO_FOLDER [--reset]
# --reset forgets the demo's settings and snapshots first. PAKVISTA_SIM_PORT
# is the simulator's port: 8081 unless it says otherwise, 0 for any free one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
demo=$2
port=${PAKVISTA_SIM_PORT:-8081}
if [ "${3:-}" = "--reset" ]; then
  rm -rf "$demo"
fi
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
# The program folder: the program, its decoder module, its picture helper
# and the sample skins.
cp "$build/app/PakVista" "$build/app/PakVista.dll" "$build/app/pakvista-picture-helper" "$demo/"
rm -rf "$demo/peaux"
cp -r "$build/app/peaux" "$demo/peaux"

sim=
cleanup() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$build/sim/pakvista-sim" --port "$port" --steps 3 >"$demo/sim.out" 2>"$demo/sim.log" &
sim=$!
# It prints its address once it listens; it ends at once when it cannot.
deadline=$((SECONDS + 60))
until url=$(grep -o 'http://[^ ]*' "$demo/sim.out" 2>/dev/null); do
  if ! kill -0 "$sim" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
    echo "error: the simulator could not start on port $port (see $demo/sim.log); set PAKVISTA_SIM_PORT to another port" >&2
    exit 1
  fi
  sleep 0.1
done
ini="$demo/Pakvista.ini"
for key in ABONNEMENT ADSL SUIVI; do "$build/app/pakvista-ini" "$ini" ADRESSES "$key" "$url"; done
"$build/app/pakvista-ini" "$ini" ADRESSES SONDE "$url/sonde"
echo "Simulator on $url (login abcdefg12, password s3cret); log in $demo/sim.log"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  while true; do
    (cd "$demo" && ./PakVista) || true
    read -r -p "PakVista closed. Press Enter to start it again (Ctrl-C to stop) " _ || break
  done
  exit 0
fi

# No display: play the flow under Xvfb and keep a screenshot of each status.
shots="$demo/screenshots"
rm -rf "$shots"
PAKVISTA_INI="$build/app/pakvista-ini" \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$here/demo-play.sh" "$demo" "$shots"
echo "Screenshots of each status shown are in $shots (listed in index.txt)"
