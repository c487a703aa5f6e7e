#!/usr/bin/env bash
# bench/capacity.sh BUILD_DIR: what the capacity check costs. In the test
# guest, the partitioning command's SELECT DISK and CHECK CAPACITY on sticks
# whose writes qemu throttles to 20 MiB/s, a real stick's pace: honest ones
# reporting 1, 16 and 256 GiB (sparse image files), and one served by nbdkit
# that reports 64 GiB and wraps at 8 GiB. Needs root, qemu, nbdkit with its
# python plugin, and a build with the test guest's kernel
# (tests/vm/prepare-kernel.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$build/bench-capacity
harness=$root/tests/vm
rm -rf "$work"
mkdir -p "$work"
"$harness/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null
sockets=$(mktemp -d /tmp/bench-capacity.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$sockets"' EXIT

sticks=()
for size in 1 16 256; do
  truncate -s ${size}G "$work/honest$size.img"
  sticks+=(--usb "$work/honest$size.img,SWHONEST$size,removable" --throttle SWHONEST$size=20971520)
done
truncate -s 8G "$work/wraps.img"
nbdkit -f --exit-with-parent -U "$sockets/wraps" python "$harness/fake-stick.py" \
  file="$work/wraps.img" size=$((64 << 30)) mode=wraps &
for _ in $(seq 100); do [[ -S $sockets/wraps ]] && break; sleep 0.1; done
sticks+=(--usb "$sockets/wraps,SWWRAPS64,removable" --throttle SWWRAPS64=20971520)

cat >"$work/guest.sh" <<GUEST
set -euo pipefail
source "$harness/guest-lib.sh"
for serial in SWHONEST1 SWHONEST16 SWHONEST256 SWWRAPS64; do
  disk=\$(vm_disk_by_serial \$serial)
  printf 'SELECT DISK %s\r\nCHECK CAPACITY\r\n' "\$(cat /sys/block/\$disk/diskseq)" >/tmp/script.txt
  start=\$(date +%s%N)
  $build/tools/diskpart/diskpart /s /tmp/script.txt | tail -n1 || true
  echo "\$serial seconds=\$(( (\$(date +%s%N) - start) / 1000000 ))e-3"
done
GUEST
"$harness/vm-run.sh" --run "$work/run" --kernel "$build/tests/vm/kernel" --timeout 600 "${sticks[@]}" \
  -- bash "$work/guest.sh" | tee "$work/result.txt"
