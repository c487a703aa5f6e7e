#!/usr/bin/env bash
# The window run by a user of a desktop: the guest starts a desktop's system
# services and an automounter, and runs the guest suite VM_GUEST_TEST as a
# user without rights, once under X and once under Wayland (see
# desktop.guest.sh and guest/tst_guest_desktop.cpp). The host then checks the
# sticks the window wrote (a disk image through UDisks on one), that the stick whose format polkit refused and the
# virtio disk (both of which the partitioning command refused to a script of
# the user's own) are byte-identical, and prints the list's hot-plug
# latencies.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}" "${VM_HYBRID_MAKER:?}"

small=$VM_WORK/small
small_tree "$small"
genisoimage -quiet -udf -iso-level 3 -V SMALL -o "$VM_WORK/small.iso" "$small"
"$VM_HYBRID_MAKER" hybrid "$VM_WORK/hybrid.iso" DESKTOP-HYBRID

# fat_stick IMG LABEL: a 64 MiB stick, one active FAT32 partition (type 0x0C).
fat_stick() {
  make_image "$1" 64M
  printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$1"
  mkfs.fat -F 32 -n "$2" --offset 2048 "$1" $(((131072 - 2048) / 2)) >/dev/null
}
for s in a b c d e h virtio; do
  fat_stick "$VM_WORK/$s.img" "DESK${s^^}"
done
d_sha=$(sha256 "$VM_WORK/d.img")
virtio_sha=$(sha256 "$VM_WORK/virtio.img")

vm_run --timeout 720 \
  --usb "$VM_WORK/a.img,DESKA,removable" --usb "$VM_WORK/b.img,DESKB" \
  --usb "$VM_WORK/d.img,DESKD,removable" --usb "$VM_WORK/e.img,DESKE" \
  --usb "$VM_WORK/h.img,DESKH,removable" --env "VM_HYBRID_ISO=$VM_WORK/hybrid.iso" \
  --usb-spare "$VM_WORK/c.img,DESKC,removable" --virtio "$VM_WORK/virtio.img" \
  --env "VM_BUILD=$VM_BUILD" --env "VM_GUEST_LIB=$VM_HARNESS/guest-lib.sh" \
  --env "VM_SMALL_ISO=$VM_WORK/small.iso" \
  -- bash "$VM_HARNESS/scenarios/desktop.guest.sh" "$VM_GUEST_TEST"

rc=0
check_stick "$VM_WORK/a.img" WAYLAND "$small" files || rc=1
check_stick "$VM_WORK/b.img" DESKB "$small" files || rc=1
check_stick "$VM_WORK/e.img" DESKE "$small" files || rc=1
check_image_written "$VM_WORK/h.img" "$VM_WORK/hybrid.iso" || rc=1
check_unchanged "$VM_WORK/d.img" "$d_sha" || rc=1
check_unchanged "$VM_WORK/virtio.img" "$virtio_sha" || rc=1
echo "list after hot-plug events (from the kernel's event to the entry shown or gone):"
cat "$VM_WORK/run/guest/hotplug.txt"
exit $rc
