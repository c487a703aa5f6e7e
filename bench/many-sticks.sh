#!/usr/bin/env bash
# bench/many-sticks.sh BUILD_DIR: one job of the command line onto four sticks
# in the test guest (writes throttled by qemu: three at 10 MiB/s, one at
# 5 MiB/s), set against the job onto the slowest stick alone, in the same
# boot, alternating. For each job: its time, the bytes it read from storage
# until its read-back began (the image, once), and its peak resident memory.
# Needs root, qemu and a build with the test guest's kernel
# (tests/vm/prepare-kernel.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
work=$build/bench-many-sticks
harness=$root/tests/vm
rm -rf "$work"
mkdir -p "$work/tree/sources" "$work/tree/docs"
"$harness/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null
# About 150 MiB: six big files, as a Windows image's largest ones are few,
# and 300 small ones.
for i in 1 2 3 4 5 6; do
  head -c $((24 << 20)) /dev/urandom >"$work/tree/sources/part$i.bin"
done
for i in $(seq 1 300); do
  head -c $((RANDOM % 16384 + 100)) /dev/urandom >"$work/tree/docs/file$i.txt"
done
genisoimage -quiet -udf -iso-level 3 -V BENCH -o "$work/image.iso" "$work/tree"
sticks=()
for serial in SWFAST1 SWFAST2 SWFAST3 SWSLOWEST; do
  truncate -s 512M "$work/$serial.img"
  sticks+=(--usb "$work/$serial.img,$serial,removable")
done

cat >"$work/guest.py" <<'GUEST'
import json, os, subprocess, sys, threading, time
cli, image, lib = sys.argv[1:4]

def drive(serial):
    disk = subprocess.run(["bash", "-c", 'source "$0"; vm_disk_by_serial "$1"', lib, serial],
                          capture_output=True, text=True, check=True).stdout.strip()
    listed = json.loads(subprocess.run([cli, "list", "--json"], capture_output=True, text=True,
                                       check=True).stdout)
    return next(r["drive"] for r in listed if r["node"] == "/dev/" + disk)

def field(path, name):
    try:
        for line in open(path):
            if line.startswith(name):
                return int(line.split()[1])
    except OSError:
        pass
    return None

def cpu():
    # The guest's busy and whole jiffies so far.
    values = [int(v) for v in open("/proc/stat").readline().split()[1:]]
    return sum(values) - values[3] - values[4], sum(values)

def job(name, serials):
    drives = [drive(s) for s in serials]
    subprocess.run(["sync"], check=True)
    open("/proc/sys/vm/drop_caches", "w").write("3\n")
    arguments = [cli, "write", "--iso", image, "--yes", "--json", "--label", "BENCH"]
    for d in drives:
        arguments += ["--drive", d]
    start = time.monotonic()
    program = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    # The moment each phase first begins: time, bytes the job read so far,
    # the guest's CPU.
    marks = {}
    results = []

    def read():
        for line in program.stdout:
            event = json.loads(line)
            if event.get("event") == "phase" and event["phase"] not in marks:
                marks[event["phase"]] = (time.monotonic() - start,
                                         field(f"/proc/{program.pid}/io", "read_bytes:"), cpu())
            if event.get("event") == "end":
                results.append(event["result"])

    reader = threading.Thread(target=read)
    reader.start()
    peak = None
    while program.poll() is None:
        hwm = field(f"/proc/{program.pid}/status", "VmHWM:")
        if hwm is not None:
            peak = hwm
        time.sleep(0.05)
    reader.join()
    end = (time.monotonic() - start, None, cpu())
    copy, verify = marks["copying"], marks["verifying"]
    busy = lambda a, b: (b[2][0] - a[2][0]) / max(1, b[2][1] - a[2][1])
    print(f"job={name} sticks={len(drives)} status={program.returncode} seconds={end[0]:.2f} "
          f"copy_s={verify[0] - copy[0]:.2f} verify_s={end[0] - verify[0]:.2f} "
          f"read_total={verify[1]} read_copy={verify[1] - copy[1]} "
          f"cpu_copy={busy(copy, verify):.2f} cpu_verify={busy(verify, end):.2f} "
          f"peak_kib={peak} results={','.join(results)}", flush=True)

subprocess.run(["bash", "-c", 'source "$0"; vm_wait_sticks 60 SWFAST1 SWFAST2 SWFAST3 SWSLOWEST', lib],
               check=True)
print(f"image_bytes={os.path.getsize(image)}", flush=True)
for round in range(2):
    job("single", ["SWSLOWEST"])
    job("four", ["SWFAST1", "SWFAST2", "SWFAST3", "SWSLOWEST"])
GUEST

"$harness/vm-run.sh" --run "$work/run" --kernel "$build/tests/vm/kernel" --timeout 1500 "${sticks[@]}" \
  --throttle SWFAST1=10485760 --throttle SWFAST2=10485760 --throttle SWFAST3=10485760 \
  --throttle SWSLOWEST=5242880 \
  -- python3 "$work/guest.py" "$build/cli/stickwright-cli" "$work/image.iso" "$harness/guest-lib.sh" \
  | tee "$work/result.txt"

python3 - "$work/result.txt" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
image = int(next(l.split("=")[1] for l in lines if l.startswith("image_bytes=")))
jobs = [dict(kv.split("=", 1) for kv in l.split()) for l in lines if l.startswith("job=")]
print("| round | job | s | copy s | read-back s | ratio to single | read during the copy / image | "
      "read in all until the read-back / image | guest CPU busy: copy, read-back | peak RSS MiB | results |")
print("|---|---|---|---|---|---|---|---|---|---|---|")
for n in range(len(jobs) // 2):
    single = float(jobs[2 * n]["seconds"])
    for job in jobs[2 * n:2 * n + 2]:
        print(f"| {n + 1} | {job['job']} | {float(job['seconds']):.1f} | {float(job['copy_s']):.1f} | "
              f"{float(job['verify_s']):.1f} | {float(job['seconds']) / single:.2f} | "
              f"{int(job['read_copy']) / image:.2f} | {int(job['read_total']) / image:.2f} | "
              f"{float(job['cpu_copy']):.2f}, {float(job['cpu_verify']):.2f} | "
              f"{int(job['peak_kib']) / 1024:.1f} | {job['results']} |")
PY
