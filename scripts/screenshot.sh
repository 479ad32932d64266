#!/bin/sh
# Captures a window of the program under Xvfb: the real window on a fresh
# application folder listing five terminals (three simulated by varnel-sim on
# loopback, one that does not answer, one inactive serial one). WINDOW names
# the window (default: main, the main window after a download from its
# button); `scripts/screenshot.sh --list` lists the names. Writes the PNG to
# OUT.png (default build/screenshot.png, or build/screenshot-WINDOW.png).
#   scripts/screenshot.sh [WINDOW] [OUT.png]
#   scripts/screenshot.sh --list
set -eu
cd "$(dirname "$0")/.."
window=""
case "${1:-}" in
  *.png|"") ;;
  *) window="$1"; shift ;;
esac
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build build --target varnel_screenshot varnel-sim -j2 >/dev/null
if [ "$window" = "--list" ]; then
  exec build/bin/varnel_screenshot --list
fi
if [ -n "$window" ]; then
  out="${1:-build/screenshot-$window.png}"
else
  out="${1:-build/screenshot.png}"
  window=main
fi
case "$out" in /*) ;; *) out="$(pwd)/$out" ;; esac
xvfb-run -a -s "-screen 0 1280x800x24" build/bin/varnel_screenshot "$window" "$out"
