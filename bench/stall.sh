#!/usr/bin/env bash
# bench/stall.sh [BUILD_DIR]: the stalls of the main window's event loop
# during whole jobs, as a user of a desktop meets them. As root, with the
# project configured in BUILD_DIR (default build/): builds the bench, the
# program and its partitioning command, boots the desktop test guest once
# (udevd, the system bus, polkitd, udisksd, weston, udiskie) with a 64 MiB
# FAT32 stick, runs bench/bench_stall.cpp RUNS times in it (default 3) and
# prints each job's figures and the tables of bench/RESULTS.md. Needs qemu.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${RUNS:-3}
cmake --build "$build" --target bench_stall stickwright diskpart
"$root/tests/vm/prepare-kernel.sh" "$build/tests/vm/kernel" >/dev/null

export VM_KERNEL=$build/tests/vm/kernel VM_WORK=$build/bench-stall VM_BUILD=$build
source "$root/tests/vm/scenario.sh"
small_tree "$VM_WORK/small"
genisoimage -quiet -udf -iso-level 3 -V SMALL -o "$VM_WORK/small.iso" "$VM_WORK/small"
make_image "$VM_WORK/stick.img" 64M
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$VM_WORK/stick.img"
mkfs.fat -F 32 -n SWSTALL --offset 2048 "$VM_WORK/stick.img" $(((131072 - 2048) / 2)) >/dev/null

# vm-run.sh empties the run's folder first.
output=$(vm_run --timeout $((600 + 600 * runs)) --usb "$VM_WORK/stick.img,SWSTALL,removable" \
  --env "VM_BUILD=$build" --env "VM_GUEST_LIB=$VM_HARNESS/guest-lib.sh" \
  -- bash "$root/bench/stall.guest.sh" "$build/bench/desktop/bench_stall" SWSTALL "$VM_WORK/small.iso" "$runs")
printf '%s\n' "$output" | tee "$VM_WORK/run/stall.txt"

python3 - "$VM_WORK/run/stall.txt" <<'PY'
import sys
jobs, phases = [], {}
for line in open(sys.argv[1]):
    kind, *fields = line.split() or [""]
    if kind.startswith("dbus_"):
        print(line.strip())
    if kind not in ("job", "phase"):
        continue
    facts = dict(field.split("=", 1) for field in fields)
    if kind == "job":
        jobs.append(facts)
    else:
        phases.setdefault((facts["job"], facts["phase"]), {})[facts["run"]] = facts

def split(facts, name, scale=1.0):
    """on a CPU / waiting for one / blocked, of a stretch's time"""
    if name + "_cpu_ms" not in facts:
        return ""
    total, cpu, wait = (float(facts[name + k]) / scale for k in ("_ms", "_cpu_ms", "_runqueue_ms"))
    digits = 0 if scale == 1 else 1
    # The statistics and the clock are read one after the other: a few ms
    # can fall on the wrong side.
    blocked = max(0.0, total - cpu - wait)
    return f"{cpu:.{digits}f} / {wait:.{digits}f} / {blocked:.{digits}f}"

print("\n| run | job | job s | longest gap ms | of it running / waiting for the CPU / blocked ms "
      "| p99 ms | gaps over 50 ms | their sum s | of it running / waiting / blocked s |")
print("|---|---|---|---|---|---|---|---|---|")
for j in jobs:
    print(f"| {j['run']} | {j['job']} | {j['seconds']} | {j['longest_ms']} | {split(j, 'longest')} "
          f"| {j['p99_ms']} | {j['stalls']} | {float(j['stalled_ms']) / 1000:.2f} | {split(j, 'stalled', 1000)} |")
runs = sorted({j["run"] for j in jobs}, key=int)
print("\nLongest time without a tick per phase (status text), ms (running / waiting for the CPU / blocked)\n")
print("| job | phase | " + " | ".join(f"run {r}" for r in runs) + " |")
print("|---|---|" + "---|" * len(runs))
for (job, phase), by_run in phases.items():
    cells = (f"{by_run[r]['longest_ms']} ({split(by_run[r], 'longest')})" if r in by_run else "" for r in runs)
    print(f"| {job} | {phase} | " + " | ".join(cells) + " |")
PY
