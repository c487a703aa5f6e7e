#!/usr/bin/env bash
# bench/wim-set.sh BUILD_DIR: the whole job (format, copy, read-back, release)
# through the window in the test guest, for an image whose WIM is over 4 GiB
# and so written as a set of parts, against the same kind of image whose WIM
# is under the limit, per byte of the image. Runs the guest scenario vm_wim
# (tests/vm/scenarios/wim.sh), which times both jobs; needs root, qemu and a
# build with the tests.
set -euo pipefail
build=$(cd "${1:?usage: bench/wim-set.sh BUILD_DIR}" && pwd)
log=$build/bench-wim-set.log
ctest --test-dir "$build" -R '^vm_wim$' -V >"$log" 2>&1 || {
  tail -n 40 "$log"
  exit 1
}
python3 - "$log" <<'PY'
import re, sys
times = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.search(r"\b(plain|set)((?: \d+){6})$", line.strip())
    if m:
        times[m.group(1)] = [int(x) for x in m.group(2).split()]
print("| image | GiB | job s | s per GiB | copy to half s | rest of the copy s | of it without progress s | read-back and release s |")
print("|---|---|---|---|---|---|---|---|")
per = {}
for name, label in (("plain", "WIM under the limit, copied as it is"), ("set", "WIM over 4 GiB, written as a set")):
    size, ms, half, rest, readback, still = times[name]
    per[name] = ms / 1000 / (size / 2**30)
    print(f"| {label} | {size / 2**30:.2f} | {ms / 1000:.1f} | {per[name]:.1f} | {half / 1000:.1f} | {rest / 1000:.1f} | {still / 1000:.1f} | {readback / 1000:.1f} |")
print(f"\nper byte, set / plain: {per['set'] / per['plain']:.2f}")
PY
