#!/usr/bin/env bash
# wim.guest.sh TEST: in the guest, makes the temporary folder and the runtime
# folder, then runs the WIM scenario's guest test. With VM_WIM_EXTRA_MIB set
# (bench/wim-set.sh), it first times the extra input and output that a set's
# temporary copy costs, in that folder: a write of that many MiB, flushed, and
# a read of it in wimlib's 32 KiB reads, into $VM_RESULTS/wim-extra.txt as
# "BYTES WRITE_MS READ_MS".
set -euo pipefail
test=$1
mkdir -p "$TMPDIR"
mkdir -m 0700 -p "$XDG_RUNTIME_DIR"

ms() { echo $(($(date +%s%N) / 1000000)); }
if [[ -n ${VM_WIM_EXTRA_MIB:-} ]]; then
  file=$TMPDIR/extra
  start=$(ms)
  dd if=/dev/zero of="$file" bs=1M count="$VM_WIM_EXTRA_MIB" conv=fsync status=none
  written=$(ms)
  echo 3 >/proc/sys/vm/drop_caches
  dd if="$file" of=/dev/null bs=32K status=none
  read=$(ms)
  echo "$((VM_WIM_EXTRA_MIB << 20)) $((written - start)) $((read - written))" >"$VM_RESULTS/wim-extra.txt"
  rm -f "$file"
fi
exec "$test"
