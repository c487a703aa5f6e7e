#!/usr/bin/env bash
# smoke.guest.sh SRC LABEL SERIAL OTHER_SERIAL [DISKPART]: in the guest,
# formats the stick SERIAL, copies SRC onto it, then has the stick
# OTHER_SERIAL removed. With DISKPART, the partitioning command formats the
# stick from a script and assigns it letter E; without it, the same steps are
# done with wipefs, sfdisk and mkfs.fat.
set -euo pipefail
source "$(dirname "$0")/../guest-lib.sh"
src=$1 label=$2 serial=$3 other=$4 diskpart=${5:-}

vm_disks >"$VM_RESULTS/disks.txt"
name=$(vm_disk_by_serial "$serial")
disk=/dev/$name

if [[ -n $diskpart ]]; then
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
else
  wipefs -a -q "$disk"
  printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$disk"
  vm_wait_for "${disk}1" 10
  mkfs.fat -F 32 -n "$label" "${disk}1"
  mkdir -p /mnt/e
  mount -t vfat -o utf8 "${disk}1" /mnt/e
fi
cp -r "$src"/. /mnt/e/
umount /mnt/e

vm_unplug "$other"
vm_disks >"$VM_RESULTS/disks-after-unplug.txt"
