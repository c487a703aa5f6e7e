#!/usr/bin/env bash
# The guest sees two sticks on the USB bus and a virtio disk, the
# partitioning command (VM_DISKPART) formats one stick and assigns it a
# letter, a small tree is copied onto it, and the other stick is removed in
# the middle of the run. The host then checks the formatted stick
# and that nothing else was written.
source "$(dirname "$0")/../scenario.sh"
: "${VM_DISKPART:?}"

label=SMOKE
src=$VM_WORK/src
mkdir -p "$src/boot/grub/deep" "$src/Docs" "$src/efi/empty"
echo "hello" >"$src/readme.txt"
printf 'set timeout=5\n' >"$src/boot/grub/deep/grub.cfg"
echo "mixed case and blanks" >"$src/Docs/Guide Book.TXT"
head -c 1048577 /dev/urandom >"$src/boot/big.bin"

# Stick A carries a stale GPT, both headers, which the formatting must remove.
make_image "$VM_WORK/a.img" 64M
printf 'label: gpt\nstart=2048, type=L\n' | sfdisk -q "$VM_WORK/a.img"
# Stick B and the virtio disk look like candidates but must stay untouched.
for img in b.img virtio.img; do
  make_image "$VM_WORK/$img" 64M
  printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q "$VM_WORK/$img"
  mkfs.fat -F 32 -n KEEP --offset 2048 "$VM_WORK/$img" $(((131072 - 2048) / 2)) >/dev/null
done
b_sha=$(sha256 "$VM_WORK/b.img")
virtio_sha=$(sha256 "$VM_WORK/virtio.img")

vm_run --timeout 240 \
  --usb "$VM_WORK/a.img,SWSTICKA,removable" --usb "$VM_WORK/b.img,SWSTICKB" \
  --virtio "$VM_WORK/virtio.img" \
  -- bash "$VM_HARNESS/scenarios/smoke.guest.sh" "$src" "$label" SWSTICKA SWSTICKB "$VM_DISKPART"

rc=0
check_stick "$VM_WORK/a.img" "$label" "$src" || rc=1
check_unchanged "$VM_WORK/b.img" "$b_sha" || rc=1
check_unchanged "$VM_WORK/virtio.img" "$virtio_sha" || rc=1

# What the guest listed from sysfs, disk names left out (their order is not
# fixed): both sticks with their serials and removable flags, the virtio disk
# not on USB; after the removal only stick A.
listed() { cut -d' ' -f2- "$VM_WORK/run/guest/$1" | sort | tr '\n' ';'; }
[[ $(listed disks.txt) == "other - 0;usb SWSTICKA 1;usb SWSTICKB 0;" ]] ||
  fail "disk list: $(listed disks.txt)" || rc=1
[[ $(listed disks-after-unplug.txt) == "other - 0;usb SWSTICKA 1;" ]] ||
  fail "disk list after removal: $(listed disks-after-unplug.txt)" || rc=1
grep -q "successfully assigned" "$VM_WORK/run/guest/diskpart.log" ||
  fail "diskpart: no \"successfully assigned\" in its output" || rc=1
exit $rc
