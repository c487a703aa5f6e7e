#!/usr/bin/env bash
# bench/side-by-side.sh BUILD_DIR [ROUNDS]: in one boot of the test guest, on
# one stick whose writes qemu throttles to 20 MiB/s and reads to 60 MiB/s,
# alternating rounds of the command line's whole job (check, format, copy,
# read-back, release), the pipeline a shell-minded user runs without a check
# (mkfs.fat, mount, 7z x, sync, umount) and the same with a check (the cache
# dropped, then diff -r against the image's tree), for a mixed image (big
# files and hundreds of small ones), a big-files image and a small-files
# image. Needs root, qemu and a build with the test guest's kernel
# (tests/vm/prepare-kernel.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-3}
work=$build/bench-side-by-side
harness=$root/tests/vm
rm -rf "$work"
mkdir -p "$work"
"$harness/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null

# tree NAME BIG SMALL: BIG files of 24 MiB and SMALL files of 1 to 64 KiB.
tree() {
  local dir=$work/tree-$1 i
  mkdir -p "$dir/sources" "$dir/docs"
  for ((i = 1; i <= $2; i++)); do
    head -c $((24 << 20)) /dev/urandom >"$dir/sources/part$i.bin"
  done
  for ((i = 1; i <= $3; i++)); do
    head -c $(((RANDOM % 64 + 1) << 10)) /dev/urandom >"$dir/docs/file$i.txt"
  done
  genisoimage -quiet -udf -iso-level 3 -V SIDE -o "$work/$1.iso" "$dir"
}
tree mixed 8 500
tree big 8 0
tree small 0 2000
truncate -s 1G "$work/stick.img"

cat >"$work/guest.py" <<'GUEST'
import json, os, subprocess, sys, time
cli, lib, work, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def shell(command):
    subprocess.run(["bash", "-c", command], check=True, stdout=subprocess.DEVNULL)

subprocess.run(["bash", "-c", 'source "$0"; vm_wait_sticks 60 SWSIDE', lib], check=True)
disk = subprocess.run(["bash", "-c", 'source "$0"; vm_disk_by_serial SWSIDE', lib], capture_output=True,
                      text=True, check=True).stdout.strip()

def drop():
    shell("sync; echo 3 > /proc/sys/vm/drop_caches")

def program(image, tree):
    listed = json.loads(subprocess.run([cli, "list", "--json"], capture_output=True, text=True,
                                       check=True).stdout)
    drive = next(r["drive"] for r in listed if r["node"] == "/dev/" + disk)
    result = subprocess.run([cli, "write", "--iso", image, "--drive", drive, "--label", "SIDE", "--yes"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert result.returncode == 0, result.returncode

def pipeline(image, tree, check):
    shell(f"mkfs.fat -F 32 -n SIDE /dev/{disk}1 && mkdir -p /tmp/side && mount /dev/{disk}1 /tmp/side"
          f" && 7z x -bd -y -o/tmp/side {image} >/dev/null && sync")
    if check:
        drop()
        shell(f"diff -r /tmp/side {tree}")
    shell("umount /tmp/side")

jobs = [("program", lambda i, t: program(i, t)), ("unchecked", lambda i, t: pipeline(i, t, False)),
        ("checked", lambda i, t: pipeline(i, t, True))]
for name in ["mixed", "big", "small"]:
    image, tree = f"{work}/{name}.iso", f"{work}/tree-{name}"
    for n in range(rounds):
        for job, run in jobs:
            drop()
            start = time.monotonic()
            run(image, tree)
            print(f"image={name} round={n + 1} job={job} seconds={time.monotonic() - start:.2f}", flush=True)
GUEST

"$harness/vm-run.sh" --run "$work/run" --kernel "$build/tests/vm/kernel" --timeout 3000 \
  --usb "$work/stick.img,SWSIDE,removable" --throttle SWSIDE=20971520 --throttle-read SWSIDE=62914560 \
  -- python3 "$work/guest.py" "$build/cli/stickwright-cli" "$harness/guest-lib.sh" "$work" "$rounds" \
  | tee "$work/result.txt"

python3 - "$work" <<'PY'
import os, statistics, sys
work = sys.argv[1]
runs = [dict(kv.split("=", 1) for kv in l.split()) for l in open(f"{work}/result.txt") if l.startswith("image=")]
print("| image | MiB of files | program s | unchecked s | checked s | program / unchecked | "
      "program / checked | program / (bytes / write speed) |")
print("|---|---|---|---|---|---|---|---|")
for name in ["mixed", "big", "small"]:
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(f"{work}/tree-{name}") for f in fs)
    median = {job: statistics.median(float(r["seconds"]) for r in runs if r["image"] == name and r["job"] == job)
              for job in ["program", "unchecked", "checked"]}
    print(f"| {name} | {size / 2**20:.0f} | {median['program']:.1f} | {median['unchecked']:.1f} | "
          f"{median['checked']:.1f} | {median['program'] / median['unchecked']:.2f} | "
          f"{median['program'] / median['checked']:.2f} | {median['program'] / (size / (20 << 20)):.2f} |")
PY
