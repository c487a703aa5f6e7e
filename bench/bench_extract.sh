#!/usr/bin/env bash
# bench_extract.sh BUILD_DIR [SIZE_MIB]: times the extraction of a UDF image of
# random files through the binding against `7z x -tudf` on the same image.
set -euo pipefail
build=$1
size=${2:-512}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/source/big" "$work/source/small"
head -c "$((size / 2))M" /dev/urandom >"$work/source/big/half.bin"
for i in $(seq 1 200); do
  head -c "$((size * 1024 * 1024 / 2 / 200))" /dev/urandom >"$work/source/small/file$i.bin"
done
genisoimage -quiet -udf -o "$work/image.iso" "$work/source"
sync

for round in 1 2; do
  rm -rf "$work/out7z" "$work/outbinding"
  sync
  start=$(date +%s.%N)
  7z x -tudf -bd -y -o"$work/out7z" "$work/image.iso" >/dev/null
  sync
  echo "7z x (round $round): $(echo "$(date +%s.%N) - $start" | bc) s"
  start=$(date +%s.%N)
  "$build/bench/bench_extract" "$work/image.iso" "$work/outbinding"
  sync
  echo "binding with sync (round $round): $(echo "$(date +%s.%N) - $start" | bc) s"
done
diff -r "$work/out7z" "$work/outbinding" && echo "trees identical"
