#!/bin/sh
# Configures and builds into build/ (or into $1 with extra cmake options after it).
set -eu
cd "$(dirname "$0")/.."
dir="${1:-build}"
[ $# -gt 0 ] && shift
# ccache, when the machine has it, shares compiled objects between build trees.
launcher=""
if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"; fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release $launcher "$@" >/dev/null
# Every target, or only those named (blank-separated) in VARNEL_BUILD_TARGETS.
targets=""
if [ -n "${VARNEL_BUILD_TARGETS:-}" ]; then targets="--target ${VARNEL_BUILD_TARGETS}"; fi
# shellcheck disable=SC2086
cmake --build "$dir" -j"$(nproc)" $targets
