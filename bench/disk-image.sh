#!/usr/bin/env bash
# bench/disk-image.sh BUILD_DIR [ROUNDS]: in one boot of the test guest, on
# one 2 GiB stick whose writes qemu throttles to 20 MiB/s and reads to
# 60 MiB/s, alternating rounds of the command line writing a 1 GiB disk image
# (the tests' grub-mkrescue image with 1 GiB more: check, open, write,
# read-back, table read again) and of dd with direct output plus cmp of the
# device against the image after a cache drop, against what the stick's
# speeds allow: bytes / write speed + bytes / read speed. Needs root, qemu,
# grub-mkrescue (xorriso) and a build with the test guest's kernel
# (tests/vm/prepare-kernel.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-2}
work=$build/bench-disk-image
harness=$root/tests/vm
write_speed=$((20 << 20)) read_speed=$((60 << 20))
rm -rf "$work"
mkdir -p "$work"
"$harness/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null
"$root/tests/fixtures/make-iso-image.sh" hybrid "$work/image.iso" BENCH 1024
truncate -s 2G "$work/stick.img"

cat >"$work/guest.py" <<'GUEST'
import json, subprocess, sys, time
cli, lib, image, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def shell(command):
    subprocess.run(["bash", "-c", command], check=True, stdout=subprocess.DEVNULL)

subprocess.run(["bash", "-c", 'source "$0"; vm_wait_sticks 60 SWIMAGE', lib], check=True)
disk = subprocess.run(["bash", "-c", 'source "$0"; vm_disk_by_serial SWIMAGE', lib], capture_output=True,
                      text=True, check=True).stdout.strip()

def program():
    listed = json.loads(subprocess.run([cli, "list", "--json"], capture_output=True, text=True,
                                       check=True).stdout)
    drive = next(r["drive"] for r in listed if r["node"] == "/dev/" + disk)
    result = subprocess.run([cli, "write", "--iso", image, "--drive", drive, "--yes"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert result.returncode == 0, result.returncode

def dd():
    shell(f"dd if={image} of=/dev/{disk} bs=4M oflag=direct conv=fsync status=none")
    shell("echo 3 > /proc/sys/vm/drop_caches")
    shell(f"cmp -n $(stat -c %s {image}) {image} /dev/{disk}")

# The stick starts each round with a FAT32 volume, as a user's stick would.
def fresh():
    shell(f"wipefs -qa /dev/{disk} && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q /dev/{disk}"
          f" && sleep 1 && mkfs.fat -F 32 /dev/{disk}1 && sync && echo 3 > /proc/sys/vm/drop_caches")

for n in range(rounds):
    for job, run in [("program", program), ("dd", dd)]:
        fresh()
        start = time.monotonic()
        run()
        print(f"round={n + 1} job={job} seconds={time.monotonic() - start:.2f}", flush=True)
GUEST

"$harness/vm-run.sh" --run "$work/run" --kernel "$build/tests/vm/kernel" --timeout 3000 \
  --usb "$work/stick.img,SWIMAGE,removable" --throttle SWIMAGE=$write_speed --throttle-read SWIMAGE=$read_speed \
  -- python3 "$work/guest.py" "$build/cli/stickwright-cli" "$harness/guest-lib.sh" "$work/image.iso" "$rounds" \
  | tee "$work/result.txt"

python3 - "$work" "$write_speed" "$read_speed" <<'PY'
import os, statistics, sys
work, write_speed, read_speed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = [dict(kv.split("=", 1) for kv in l.split()) for l in open(f"{work}/result.txt") if l.startswith("round=")]
size = os.path.getsize(f"{work}/image.iso")
bound = size / write_speed + size / read_speed
median = {job: statistics.median(float(r["seconds"]) for r in runs if r["job"] == job) for job in ["program", "dd"]}
print("| MiB | bytes / write + bytes / read s | program s | dd + cmp s | program / bound | dd + cmp / bound |")
print("|---|---|---|---|---|---|")
print(f"| {size / 2**20:.0f} | {bound:.1f} | {median['program']:.1f} | {median['dd']:.1f} | "
      f"{median['program'] / bound:.2f} | {median['dd'] / bound:.2f} |")
PY
