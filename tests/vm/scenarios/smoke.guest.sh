#!/usr/bin/env bash
# smoke.guest.sh SRC LABEL SERIAL OTHER_SERIAL DISKPART: in the guest, the
# partitioning command DISKPART formats the stick SERIAL from a script and
# assigns it letter E; SRC is copied onto it; then the stick OTHER_SERIAL is
# removed.
set -euo pipefail
source "$(dirname "$0")/../guest-lib.sh"
src=$1 label=$2 serial=$3 other=$4 diskpart=$5

vm_disks >"$VM_RESULTS/disks.txt"
name=$(vm_disk_by_serial "$serial")

script=$(mktemp)
cat >"$script" <<SCRIPT
SELECT DISK $(cat "/sys/block/$name/diskseq")
CLEAN
CONVERT MBR
CREATE PARTITION PRIMARY
SELECT PARTITION 1
ACTIVE
FORMAT QUICK FS=FAT32 LABEL="$label"
ASSIGN LETTER=E
EXIT
SCRIPT
"$diskpart" /s "$script" >"$VM_RESULTS/diskpart.log" 2>&1 || {
  echo "diskpart failed:" >&2
  cat "$VM_RESULTS/diskpart.log" >&2
  exit 1
}
grep -q "successfully assigned" "$VM_RESULTS/diskpart.log" || {
  echo "diskpart did not assign the letter:" >&2
  cat "$VM_RESULTS/diskpart.log" >&2
  exit 1
}
mountpoint -q /mnt/e || { echo "diskpart: /mnt/e is not mounted" >&2; exit 1; }
cp -r "$src"/. /mnt/e/
umount /mnt/e

vm_unplug "$other"
vm_disks >"$VM_RESULTS/disks-after-unplug.txt"
