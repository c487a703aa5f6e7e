#!/usr/bin/env bash
# bench/slow-stick.sh BUILD_DIR: the copy worker's whole job (mount, copy,
# flush, read-back, release) in the test guest onto a stick whose writes qemu
# throttles to 20 MiB/s, set against what the stick itself takes to write and
# to read that many bytes (dd with direct I/O on a free part of the same
# stick, in the same guest). Needs root, qemu and a build with the bench
# programs and the test guest's kernel (tests/vm/prepare-kernel.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$build/bench-slow-stick
harness=$root/tests/vm
rm -rf "$work"
mkdir -p "$work/tree/sources"
"$harness/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null
# About 192 MiB in eight files, as a Windows image's largest ones are few.
for i in 1 2 3 4 5 6 7 8; do
  head -c $((24 << 20)) /dev/urandom >"$work/tree/sources/part$i.bin"
done
genisoimage -quiet -udf -iso-level 3 -V BENCH -o "$work/image.iso" "$work/tree"
truncate -s 1G "$work/stick.img"
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$work/stick.img"
mkfs.fat -F 32 -n SLOW --offset 2048 "$work/stick.img" $(((1 << 30) / 1024 - 1024)) >/dev/null

cat >"$work/guest.sh" <<GUEST
set -euo pipefail
disk=\$(for b in /sys/block/sd*; do echo \${b##*/}; done | head -n1)
# 128 MiB at 768 MiB into the stick: free clusters of the fresh volume.
write=\$(dd if=/dev/zero of=/dev/\$disk bs=4M count=32 seek=192 oflag=direct conv=fdatasync 2>&1 | tail -n1)
read=\$(dd if=/dev/\$disk of=/dev/null bs=4M count=32 skip=192 iflag=direct 2>&1 | tail -n1)
echo "dd_write=\$write"
echo "dd_read=\$read"
$build/bench/bench_job $work/image.iso
GUEST
"$harness/vm-run.sh" --run "$work/run" --kernel "$build/tests/vm/kernel" --timeout 900 \
  --usb "$work/stick.img,SWBENCH,removable" --throttle SWBENCH=20971520 -- bash "$work/guest.sh" \
  | tee "$work/result.txt"

python3 - "$work/result.txt" <<'PY'
import re, sys
facts = dict(line.split("=", 1) for line in open(sys.argv[1]).read().splitlines() if "=" in line)
def speed(text):  # "134217728 bytes (134 MB, 128 MiB) copied, 6.4 s, 21.0 MB/s"
    nbytes, seconds = re.match(r"(\d+) bytes .* copied, ([\d.]+) s", text).groups()
    return int(nbytes) / float(seconds)
write, read = speed(facts["dd_write"]), speed(facts["dd_read"])
nbytes = int(facts["bytes"])
bound = nbytes / write + nbytes / read
settle = 1.0  # the worker's wait for a freshly formatted drive
job = int(facts["end_ms"]) / 1000
data = (int(facts["end_ms"]) - int(facts["first_copy_text_ms"])) / 1000
print(f"| bytes | write MiB/s | read MiB/s | bound s | job s (without the 1 s settle) | ratio | "
      f"copy + flush + read-back from the first progress text s | ratio |")
print("|---|---|---|---|---|---|---|---|")
print(f"| {nbytes} | {write / 2**20:.1f} | {read / 2**20:.1f} | {bound:.2f} | {job - settle:.2f} | "
      f"{(job - settle) / bound:.2f} | {data:.2f} | {data / bound:.2f} |")
PY
