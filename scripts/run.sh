#!/usr/bin/env bash
# Installs what the build and the program need, builds, and starts Stickwright.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" "$root/scripts/packages-build.txt"
"$root/scripts/build.sh" "$root/build" -DSTICKWRIGHT_BUILD_TESTS=OFF
exec "$root/build/app/stickwright"
