#!/bin/sh
# Captures the main window under Xvfb: the real window on a fresh application
# folder listing five terminals (three simulated by varnel-sim on loopback,
# one that does not answer, one inactive serial one), after a download from
# its button. Writes the PNG to $1 (default build/screenshot.png).
#   scripts/screenshot.sh [OUT.png]
set -eu
cd "$(dirname "$0")/.."
out="${1:-build/screenshot.png}"
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target varnel_screenshot varnel-sim -j2 >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24" build/bin/varnel_screenshot "$out"
