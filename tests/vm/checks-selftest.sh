#!/usr/bin/env bash
# Proves that the image checks of checks.sh accept a correctly made stick and
# catch each kind of fault, on images made here without a guest.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/checks.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/checks-selftest.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p src/boot/deep src/empty
echo hello >src/readme.txt
echo "blanks and case" >"src/boot/Guide Book.TXT"
head -c 70000 /dev/urandom >src/boot/deep/data.bin

# The good stick: MBR, one active partition of type 0x0c from 1 MiB on, FAT32
# with the label, the tree copied.
sectors=131072
truncate -s $((sectors * 512)) good.img
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q good.img
mkfs.fat -F 32 -n TESTLBL --offset 2048 good.img $(((sectors - 2048) / 2)) >/dev/null
mcopy -s -i good.img@@1M src/* ::/

# fat MTOOLS_COMMAND ARGS...: runs an mtools command on the volume of img.
fat() {
  local command=$1
  shift
  "$command" -i img@@1M "$@"
}

# Each case changes a copy of the good image, named img, and names the text
# that the failure must contain.
case_good() { :; }
case_type_linux() { sfdisk -q --part-type img 1 83; }
case_not_active() { printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q --wipe never img; }
case_two_partitions() {
  printf 'label: dos\nstart=2048, size=100000, type=c, bootable\nstart=102048, type=83\n' | sfdisk -q --wipe never img
}
case_gpt_table() { printf 'label: gpt\nstart=2048, type=L\n' | sfdisk -q --wipe never img; }
case_backup_gpt_left() { printf 'EFI PART' | dd of=img bs=512 seek=$((sectors - 1)) conv=notrunc status=none; }
case_no_file_system() { dd if=/dev/zero of=img bs=512 seek=2048 count=64 conv=notrunc status=none; }
case_fat16() { mkfs.fat -F 16 -n TESTLBL --offset 2048 img $(((sectors - 2048) / 2)) >/dev/null; }
case_other_label() { fat mlabel ::OTHER; }
case_dirty() { printf '\x01' | dd of=img bs=1 seek=$((1048576 + 0x41)) conv=notrunc status=none; }
case_content_changed() { echo changed >changed.txt && fat mcopy -o changed.txt ::/readme.txt; }
case_file_missing() { fat mdel "::/boot/deep/data.bin"; }
case_empty_folder_missing() { fat mrd ::/empty; }
case_stray_empty_folder() { fat mmd ::/stray; }
case_stray_file() { fat mcopy src/readme.txt ::/boot/extra.txt; }

cases=(
  "good|"
  "type_linux|partition type 0x83 instead of 0x0c"
  "not_active|the partition is not active"
  "two_partitions|2 partitions instead of one"
  "gpt_table|gpt partition table instead of an MBR"
  "backup_gpt_left|a backup GPT header is left"
  "no_file_system|nothing instead of FAT32"
  "fat16|vfat FAT16 instead of FAT32"
  "other_label|label \"OTHER\" instead of \"TESTLBL\""
  "dirty|Dirty bit is set"
  "content_changed|readme.txt missing or different"
  "file_missing|boot/deep/data.bin missing"
  "empty_folder_missing|empty folder empty/ missing"
  "stray_empty_folder|empty folder stray/ not in"
  "stray_file|boot/extra.txt not in"
)

# With "files", only the files are copied: an empty folder of the source is
# not wanted on the stick.
files_cases=(
  "empty_folder_missing|"
  "good|empty folder empty/ not in"
)

failed=0
for row in "${cases[@]}" "${files_cases[@]/#/files:}"; do
  mode=''
  if [[ $row == files:* ]]; then
    mode=files
    row=${row#files:}
  fi
  name=${row%%|*} expected=${row#*|}
  cp --sparse=always good.img img
  "case_$name" >/dev/null 2>&1
  rc=0
  out=$(check_stick img TESTLBL src $mode 2>&1) || rc=$?
  name+=${mode:+ ($mode)}
  if [[ -z $expected ]]; then
    [[ $rc -eq 0 && -z $out ]] || { echo "$name: expected no failure, got ($rc): $out"; failed=1; }
  elif [[ $rc -eq 0 || $out != *"$expected"* ]]; then
    echo "$name: expected a failure with \"$expected\", got ($rc): $out"
    failed=1
  else
    echo "$name: caught: ${out%%$'\n'*}"
  fi
done

# A stick of 3 GiB: the partition's size is exact past 2^31 bytes, so the
# checks that copy the partition see the whole volume.
big_sectors=$((3 << 21))
truncate -s $((big_sectors * 512)) big.img
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q big.img
mkfs.fat -F 32 -n BIGSTICK --offset 2048 big.img $(((big_sectors - 2048) / 2)) >/dev/null
size=$(_partition_size big.img)
if [[ $size != $(((big_sectors - 2048) * 512)) ]]; then
  echo "big stick: partition size $size instead of $(((big_sectors - 2048) * 512))"
  failed=1
elif ! out=$(check_fsck_clean big.img 2>&1); then
  echo "big stick: $out"
  failed=1
else
  echo "big stick: partition of $size bytes checked"
fi
rm -f big.img

# check_partial_copy: whole files of the source under the marker.
partial_case() {
  local name=$1 expected=$2 out rc=0
  out=$(check_partial_copy img src MARKER 2>&1) || rc=$?
  if [[ -z $expected && ($rc -ne 0 || -n $out) ]]; then
    echo "partial $name: expected no failure, got ($rc): $out"
    failed=1
  elif [[ -n $expected && ($rc -eq 0 || $out != *"$expected"*) ]]; then
    echo "partial $name: expected a failure with \"$expected\", got ($rc): $out"
    failed=1
  else
    echo "partial $name: ${out:-passed}"
  fi
}
cp --sparse=always good.img img
fat mdel ::/readme.txt
touch MARKER && fat mcopy MARKER ::/MARKER
partial_case "some files" ""
echo cut >cut.bin && fat mcopy -o cut.bin ::/boot/deep/data.bin
partial_case "a file cut short" "boot/deep/data.bin not in src or different"
cp --sparse=always good.img img
partial_case "no marker" "no MARKER"

# check_unchanged
sha=$(sha256sum <good.img | cut -d' ' -f1)
check_unchanged good.img "$sha" || { echo "unchanged: an untouched image was reported"; failed=1; }
printf 'x' | dd of=good.img bs=1 seek=$((sectors * 512 - 1)) conv=notrunc status=none
if check_unchanged good.img "$sha" 2>/dev/null; then
  echo "unchanged: a change in the last byte was not caught"
  failed=1
fi

# check_image_written
head -c 300000 good.img >written.iso
check_image_written good.img written.iso || { echo "image written: the image's own bytes were reported"; failed=1; }
printf 'x' | dd of=written.iso bs=1 seek=299999 conv=notrunc status=none
if check_image_written good.img written.iso 2>/dev/null; then
  echo "image written: a change in the image's last byte was not caught"
  failed=1
fi
exit $failed
