#!/bin/sh
# Installs every Debian package Varnel needs to build, test, run and package
# (help2man makes the man pages at build time; dpkg-dev and file let CPack
# compute the package dependencies; lintian and desktop-file-utils check the
# packages; postgresql is the server the shared-database tests start).
# libcpp-httplib-dev: the push receiver's HTTP server and the
# push simulator's client (README says why this library).
# Idempotent: packages already present are left alone.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql
  nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core fonts-noto-core
  xvfb xauth x11-apps imagemagick
  python3 procps time socat
  dpkg-dev file help2man lintian desktop-file-utils"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -z "$missing" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# apt's output goes to a log that is shown only when something fails.
log="$(mktemp /tmp/varnel-setup-XXXXXX.log)"
echo "Installing:$missing (log: $log)"
if ! { $SUDO apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing; } \
     >"$log" 2>&1; then
  cat "$log"
  echo "setup: installing packages failed (log: $log)" >&2
  exit 1
fi
rm -f "$log"
