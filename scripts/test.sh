#!/bin/sh
# Sets up the machine, builds, and runs every test.
#   scripts/test.sh            release build in build/
#   scripts/test.sh --sanitize AddressSanitizer + UBSan build in build-asan/
#   scripts/test.sh --tsan     ThreadSanitizer build in build-tsan/ of the test
#                              programs whose tests are labelled `threads`, and those tests
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ "${1:-}" = "--sanitize" ]; then
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_SANITIZE=ON -DVARNEL_BENCH=OFF
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cd build-asan
elif [ "${1:-}" = "--tsan" ]; then
  # This ThreadSanitizer cannot start on kernels that randomise mappings with
  # more bits than it expects; without address randomisation it always can.
  # The build runs its test programs too (to list their tests), so both run
  # so. Where the personality cannot be changed (some containers) the
  # kernel's setting is lowered when it is too high, or the check is skipped
  # with a message: the system, not the program, is what fails then.
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom="setarch $(uname -m) -R"
  elif [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ] &&
       ! sysctl -q -w vm.mmap_rnd_bits=28 2>/dev/null; then
    echo "test.sh: ThreadSanitizer cannot run here (vm.mmap_rnd_bits above 28, and neither setarch -R" >&2
    echo "test.sh: nor lowering it is allowed); the threads tests were not run under it" >&2
    exit 0
  fi
  # Only what the labelled tests need (tests/CMakeLists.txt, varnel_threads_tests):
  # their programs, varnel-cli and varnel-sim, all built with ThreadSanitizer,
  # so a race in a varnel-cli child also ends it with a failing status.
  VARNEL_BUILD_TARGETS=varnel_threads_tests ${norandom:-} scripts/build.sh build-tsan \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_TSAN=ON -DVARNEL_BENCH=OFF -DVARNEL_GUI=OFF
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:exitcode=66
  only="-L threads --no-tests=error"
  cd build-tsan
else
  scripts/build.sh build
  cd build
fi
export QT_QPA_PLATFORM=offscreen
# shellcheck disable=SC2086
${norandom:-} ctest --output-on-failure -j"$(nproc)" --timeout 600 ${only:-}
