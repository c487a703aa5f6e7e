#!/usr/bin/env bash
# Disk images written as they are: in one guest run the real window
# (VM_GUEST_TEST, guest/tst_guest_diskimage) writes a hybrid image made here
# with grub-mkrescue (BIOS and UEFI boot; its grub.cfg prints a marker on
# the serial line) to SWHYB, to SWHFLIP (a byte changed on the device before
# the read-back: named), to SWHPULL (pulled during the write), and the
# command line writes it to SWHCLI1 and SWHCLI2 in one job. The host then
# compares the written sticks' bytes with the image's and starts SWHYB in
# SeaBIOS and in OVMF, each until the marker.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}" "${VM_CLI_PROGRAM:?}" "${VM_HYBRID_MAKER:?}"
started=$SECONDS
marker="HYBRID-IMAGE-MARKER"
"$VM_HYBRID_MAKER" hybrid "$VM_WORK/hybrid.iso" "$marker"
# For the pull: a write long enough to be caught in progress.
"$VM_HYBRID_MAKER" hybrid "$VM_WORK/hybrid-big.iso" "$marker" 24

# Old FAT32 sticks, as a user's sticks are before an image is written.
old_stick() {
  local img=$1
  make_image "$img" 64M
  printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$img"
  mkfs.fat -F 32 -n OLD --offset 2048 "$img" $(((131072 - 2048) / 2)) >/dev/null
}
for stick in hyb hflip hpull hcli1 hcli2; do
  old_stick "$VM_WORK/$stick.img"
done

vm_run --timeout 600 \
  --usb "$VM_WORK/hyb.img,SWHYB,removable" --usb "$VM_WORK/hflip.img,SWHFLIP,removable" \
  --usb "$VM_WORK/hpull.img,SWHPULL,removable" --throttle SWHPULL=2097152 \
  --usb "$VM_WORK/hcli1.img,SWHCLI1,removable" --usb "$VM_WORK/hcli2.img,SWHCLI2,removable" \
  --env "VM_HYBRID_ISO=$VM_WORK/hybrid.iso" --env "VM_HYBRID_BIG_ISO=$VM_WORK/hybrid-big.iso" \
  --env "VM_CLI_PROGRAM=$VM_CLI_PROGRAM" \
  --env "VM_GUEST_LIB=$VM_HARNESS/guest-lib.sh" \
  -- "$VM_GUEST_TEST"
written=$SECONDS

rc=0
for stick in hyb hcli1 hcli2; do
  check_image_written "$VM_WORK/$stick.img" "$VM_WORK/hybrid.iso" || rc=1
done
[[ $rc -eq 0 ]] || exit 1

boot() {
  local name=$1
  shift
  "$VM_HARNESS/firmware-boot.sh" --run "$VM_WORK/run/boot-$name" "$@" || rc=1
}
boot bios-usb --firmware bios --timeout 120 --disk "$VM_WORK/hyb.img,usb,boot" --serial "$marker"
boot uefi-usb --firmware uefi --timeout 240 --disk "$VM_WORK/hyb.img,usb,boot" --serial "$marker"
echo "diskimage scenario: sticks written in $((written - started)) s, whole scenario $((SECONDS - started)) s"
exit $rc
