#!/bin/sh
# Builds the Debian packages varnel and varnel-sim from the install rules
# (CPack) in build/ (or $1), configured for /usr, and prints their paths.
#   scripts/package.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
scripts/setup.sh
# Reconfigures too, so tools installed since the first configure (help2man)
# are found.
scripts/build.sh "$dir" -DCMAKE_INSTALL_PREFIX=/usr
rm -f "$dir"/varnel_*.deb "$dir"/varnel-sim_*.deb
if ! cmake --build "$dir" --target package >"$dir/package.log" 2>&1; then
  cat "$dir/package.log"
  echo "package: CPack failed (log: $dir/package.log)" >&2
  exit 1
fi
for deb in "$dir"/varnel_*.deb "$dir"/varnel-sim_*.deb; do
  [ -f "$deb" ] || { echo "package: $deb was not made" >&2; exit 1; }
  echo "$deb"
done
