#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole test suite: once on
# a plain build, and once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (the virtual-machine tests only in the plain run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/scripts/packages-build.txt" "$root/scripts/packages-test.txt"

# The test option is passed both ways: run.sh leaves it off in the same build folder.
"$root/scripts/build.sh" "$root/build" -DSTICKWRIGHT_BUILD_TESTS=ON
ctest --test-dir "$root/build" --output-on-failure --no-tests=error

"$root/scripts/build.sh" "$root/build-asan" -DSTICKWRIGHT_BUILD_TESTS=ON -DSTICKWRIGHT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error --label-exclude vm
