#!/usr/bin/env bash
# hotplug.sh BUILD_DIR [ROUNDS]: as root, after a build of the tests and the
# benchmarks in BUILD_DIR: the device list's update after hot-plug events,
# where there are real ones: in the test guest (tests/vm), with udevd, the
# program run as a user. A FAT32 stick is plugged in and pulled ROUNDS times
# (default 5); prints each round and the medians.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-5}
work=$build/bench-hotplug
mkdir -p "$work"
"$root/tests/vm/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null

stick=$work/stick.img
rm -f "$stick"
truncate -s 64M "$stick"
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$stick"
mkfs.fat -F 32 -n BENCH --offset 2048 "$stick" $(((131072 - 2048) / 2)) >/dev/null

"$root/tests/vm/vm-run.sh" --run "$work/run" --kernel "$build/tests/vm/kernel" --timeout 900 \
  --usb-spare "$stick,SWBENCH,removable" --env "VM_GUEST_LIB=$root/tests/vm/guest-lib.sh" \
  -- bash "$root/bench/hotplug.guest.sh" "$build/bench/bench_hotplug" SWBENCH "$rounds"
