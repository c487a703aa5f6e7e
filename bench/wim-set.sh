#!/usr/bin/env bash
# bench/wim-set.sh BUILD_DIR [BYTES_PER_SECOND]: the whole job (format, copy,
# read-back, release) through the window in the test guest, for an image whose
# WIM is over 4 GiB and so written as a set of parts, against the same kind of
# image whose WIM is under the limit, per byte of the image. Runs the guest
# scenario vm_wim (tests/vm/scenarios/wim.sh) twice: on the emulated stick as
# it is, and on the stick with its writes limited to a real stick's pace
# (default 20 MiB/s). The guest also times the extra input and output that
# the set's temporary copy needs (a write and a read of the WIM's size in the
# temporary folder), so that the set's job is compared with the plain job's
# pace plus that extra. Needs root, qemu and a build with the tests.
set -euo pipefail
build=$(cd "${1:?usage: bench/wim-set.sh BUILD_DIR [BYTES_PER_SECOND]}" && pwd)
throttle=${2:-$((20 << 20))}

for stick in free throttled; do
  log=$build/bench-wim-set-$stick.log
  limit=
  [[ $stick == throttled ]] && limit=$throttle
  VM_WIM_BENCH=1 VM_WIM_THROTTLE=$limit ctest --test-dir "$build" -R '^vm_wim$' -V >"$log" 2>&1 || {
    tail -n 40 "$log"
    exit 1
  }
done

python3 - "$build" "$throttle" <<'PY'
import re, sys
build, throttle = sys.argv[1], int(sys.argv[2])
print("| stick | image | GiB | job s | s per GiB | copy to half s | rest of the copy s | of it without progress s | longest without progress s | read-back and release s |")
print("|---|---|---|---|---|---|---|---|---|---|")
summary = []
for stick, label in (("free", "emulated, as it is"), ("throttled", f"writes at {throttle / 2**20:g} MiB/s")):
    times, extra, after_heading = {}, None, False
    for line in open(f"{build}/bench-wim-set-{stick}.log", encoding="utf-8", errors="replace"):
        line = line.strip()
        if m := re.search(r"\b(plain|set)((?: \d+){7})$", line):
            times[m.group(1)] = [int(x) for x in m.group(2).split()]
        elif after_heading:
            extra = [int(x) for x in line.split()[-3:]]
        after_heading = "extra input and output of the temporary copy" in line
    per = {}
    for name, image in (("plain", "WIM under the limit, copied as it is"), ("set", "WIM over 4 GiB, written as a set")):
        size, ms, half, rest, readback, still, longest = times[name]
        per[name] = ms / 1000 / (size / 2**30)
        print(f"| {label} | {image} | {size / 2**30:.2f} | {ms / 1000:.1f} | {per[name]:.1f} | {half / 1000:.1f} | {rest / 1000:.1f} | {still / 1000:.1f} | {longest / 1000:.1f} | {readback / 1000:.1f} |")
    extra_per = (extra[1] + extra[2]) / 1000 / (extra[0] / 2**30)
    bound = per["plain"] + extra_per
    summary.append(f"{label}: set {per['set']:.1f} s per GiB, plain {per['plain']:.1f}; the temporary copy's extra "
                   f"write {extra[1] / 1000:.1f} s and read {extra[2] / 1000:.1f} s of {extra[0] / 2**30:.2f} GiB, "
                   f"{extra_per:.1f} s per GiB; plain plus extra {bound:.1f}; set / (plain plus extra) "
                   f"{per['set'] / bound:.2f}; set / plain {per['set'] / per['plain']:.2f}")
print()
print("\n".join(summary))
PY
