#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Prints every figure we aim at, each as a ratio to its reference measured in
# the same run. Builds the benchmarks first, in an already configured build
# folder (./test or ./run configure build/).
#   bench/run-all.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

targets=(bench_startup bench_tracker bench_markers bench_responsiveness bench_pictures)
# The sound figures come with the sound player.
if cmake --build "$build" --target help | grep -q '^bench_sound:'; then
  targets+=(bench_sound)
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

export QT_QPA_PLATFORM=offscreen
unset PAKVISTA_TRACE
echo "== Start-up, memory and idle (under Xvfb)"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$build/bench/startup/bench_startup"
echo "== Tracker check"
"$build/bench/bench_tracker"
echo "== Marker scanning"
"$build/bench/bench_markers"
echo "== Responsiveness while a request stalls"
"$build/bench/bench_responsiveness"
echo "== Hostile metafiles"
"$build/bench/picture/bench_pictures"
if [ -x "$build/bench/sound/bench_sound" ]; then
  echo "== Sound"
  "$build/bench/sound/bench_sound"
fi
