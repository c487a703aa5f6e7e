#!/usr/bin/env bash
# smoke.guest.sh SRC LABEL SERIAL OTHER_SERIAL: in the guest, formats the
# stick SERIAL the way the partitioning command does, copies SRC onto it,
# then has the stick OTHER_SERIAL removed.
set -euo pipefail
source "$(dirname "$0")/../guest-lib.sh"
src=$1 label=$2 serial=$3 other=$4

vm_disks >"$VM_RESULTS/disks.txt"
disk=/dev/$(vm_disk_by_serial "$serial")

wipefs -a -q "$disk"
printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$disk"
vm_wait_for "${disk}1" 10
mkfs.fat -F 32 -n "$label" "${disk}1"
mkdir -p /mnt/e
mount -t vfat -o utf8 "${disk}1" /mnt/e
cp -r "$src"/. /mnt/e/
umount /mnt/e

vm_unplug "$other"
vm_disks >"$VM_RESULTS/disks-after-unplug.txt"
