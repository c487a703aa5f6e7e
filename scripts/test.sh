#!/usr/bin/env bash
# Installs what the tests need, builds, and runs the whole test suite: once on
# a plain build, and once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (the virtual-machine tests only in the plain run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/scripts/packages-build.txt" "$root/scripts/packages-test.txt"

"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure

"$root/scripts/build.sh" "$root/build-asan" -DSTICKWRIGHT_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure --label-exclude vm
