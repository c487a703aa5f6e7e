#!/usr/bin/env bash
# The drive probe on a real USB bus: the guest's Qt Test finds both sticks and
# the virtio disk with their labels, buses, serials and disk numbers; probing
# writes nothing to any of them.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}"

declare -A label=([a]=STICKA [b]=STICKB [virtio]=VIRTIO) sha
for disk in a b virtio; do
  make_image "$VM_WORK/$disk.img" 64M
  printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$VM_WORK/$disk.img"
  mkfs.fat -F 32 -n "${label[$disk]}" --offset 2048 "$VM_WORK/$disk.img" $(((131072 - 2048) / 2)) >/dev/null
  sha[$disk]=$(sha256 "$VM_WORK/$disk.img")
done

vm_run --timeout 240 \
  --usb "$VM_WORK/a.img,SWSTICKA,removable" --usb "$VM_WORK/b.img,SWSTICKB" \
  --virtio "$VM_WORK/virtio.img" \
  -- bash "$VM_HARNESS/scenarios/probe.guest.sh" "$VM_GUEST_TEST"

rc=0
for disk in a b virtio; do
  check_unchanged "$VM_WORK/$disk.img" "${sha[$disk]}" || rc=1
done
exit $rc
