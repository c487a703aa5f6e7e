#!/usr/bin/env bash
# Installs what the benchmarks need, builds them (Release, in build-bench/),
# makes the test images once and prints the table of results, which is also
# written to build-bench/RESULTS.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
"$root/scripts/setup.sh" "$root/scripts/packages-build.txt" "$root/scripts/packages-bench.txt"
# The test suite's targets are configured (the device list bench uses its drive
# fixture) but only the bench programs are built.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTICKWRIGHT_BUILD_TESTS=ON
cmake --build "$build" --target benchmarks
exec python3 "$root/bench/bench.py" "$root" "$build"
