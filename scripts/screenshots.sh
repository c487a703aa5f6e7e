#!/usr/bin/env bash
# Renders the main window in each state of a job, and the About window, into
# docs/ at 100 % and at 200 % (NAME.png and NAME@2x.png), offscreen on a
# screen of 3840 x 2160 pixels; needs a build in build/ with the tests on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool="$root/build/tests/app/stickwright_screenshots"
config=$(mktemp --suffix=.json)
trap 'rm -f "$config"' EXIT
# The offscreen screen is 800 x 600 unless told: a box laid out for a
# quarter of that at 200 % would wrap its text as on no real screen.
cat >"$config" <<'JSON'
{"screens": [{"name": "screen", "x": 0, "y": 0, "width": 3840, "height": 2160}]}
JSON
export QT_QPA_PLATFORM="offscreen:configfile=$config" LC_ALL=C.UTF-8
mkdir -p "$root/docs"
"$tool" "$root/docs"
QT_SCALE_FACTOR=2 "$tool" "$root/docs"
