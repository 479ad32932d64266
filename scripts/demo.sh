#!/bin/sh
# Sets up the machine, builds, and runs varnel-cli on a fresh application folder.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
home="$(mktemp -d /tmp/varnel-demo-XXXXXX)"
export VARNEL_HOME="$home"
echo "== varnel-cli in $home"
build/bin/varnel-cli || true
echo "== files created"
ls -la "$home"
for f in "$home"/config.ini "$home"/log.txt; do
  [ -f "$f" ] && { echo "== $f"; cat "$f"; }
done
