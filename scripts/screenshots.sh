#!/usr/bin/env bash
# Renders the main window and the About window into docs/ (offscreen; needs a
# build in build/ with the tests on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$root/build/tests/app/stickwright_screenshots" "$root/docs"
