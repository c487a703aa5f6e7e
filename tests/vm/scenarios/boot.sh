#!/usr/bin/env bash
# The prepared stick starts a computer. In one guest run the real window
# (VM_GUEST_TEST, guest/tst_guest_boot) formats stick SWPE with a label and
# copies a small PE-style image onto it (stand-ins for /bootmgr and
# /EFI/BOOT/BOOTX64.EFI from VM_STANDINS, see CMakeLists.txt), formats
# SWBARE only, and copies the image onto SWKEEP without formatting. The host
# checks the sticks, that the copy-only job left SWKEEP's boot code alone,
# and then starts them in firmware (firmware-boot.sh), each beside a decoy
# disk that carries the same loader, a volume with the same serial and
# label, and its own /bootmgr and BOOTX64.EFI:
#   SeaBIOS, SWPE on USB and as IDE: the stick's /bootmgr runs, not the decoy's;
#   OVMF, SWPE on USB: the stick's BOOTX64.EFI runs;
#   SeaBIOS, SWBARE on USB: the screen says BOOTMGR is missing, and nothing
#   is started, the decoy's /bootmgr neither.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}"
if [[ -z ${VM_STANDINS:-} || ! -f $VM_STANDINS/stick/bootmgr ]]; then
  echo "SKIP: no stand-ins for the boot files (nasm or GRUB for EFI was missing at configure time)"
  exit 77
fi
started=$SECONDS
label="PE TEST"
bare_label="NO LOADER"
stick_marker="BOOTMGR-STAND-IN marker=STICK dl=80 vbr=fat32"

# A PE-style image: the boot files, a boot configuration store, a boot image.
pe=$VM_WORK/pe
mkdir -p "$pe/EFI/BOOT" "$pe/boot" "$pe/sources"
cp "$VM_STANDINS/stick/bootmgr" "$pe/bootmgr"
cp "$VM_STANDINS/stick/BOOTX64.EFI" "$pe/EFI/BOOT/BOOTX64.EFI"
head -c 16384 /dev/urandom >"$pe/boot/BCD"
head -c 2000000 /dev/urandom >"$pe/sources/boot.wim"
genisoimage -quiet -udf -iso-level 3 -V PE -o "$VM_WORK/pe.iso" "$pe"

# Sticks with an old FAT32 volume each; SWKEEP's boot code and the rest of
# its first MiB are made-up bytes that a copy must not touch.
old_stick() {
  local img=$1
  make_image "$img" 64M
  printf 'label: dos\nstart=2048, type=c, bootable\n' | sfdisk -q "$img"
  mkfs.fat -F 32 -n OLD --offset 2048 "$img" $(((131072 - 2048) / 2)) >/dev/null
}
old_stick "$VM_WORK/pe.img"
old_stick "$VM_WORK/bare.img"
old_stick "$VM_WORK/keep.img"
head -c 440 /dev/urandom | dd of="$VM_WORK/keep.img" conv=notrunc status=none
head -c $((2047 * 512)) /dev/urandom | dd of="$VM_WORK/keep.img" bs=512 seek=1 conv=notrunc status=none
first_mib() { head -c 1048576 "$1" | sha256sum | cut -d' ' -f1; }
keep_head=$(first_mib "$VM_WORK/keep.img")

vm_run --timeout 300 \
  --usb "$VM_WORK/pe.img,SWPE,removable" --usb "$VM_WORK/bare.img,SWBARE,removable" \
  --usb "$VM_WORK/keep.img,SWKEEP,removable" \
  --env "VM_PE_ISO=$VM_WORK/pe.iso" \
  -- "$VM_GUEST_TEST"
prepared=$SECONDS

rc=0
check_stick "$VM_WORK/pe.img" "$label" "$pe" files || rc=1
check_single_active_fat32_partition "$VM_WORK/bare.img" || rc=1
check_fat32_volume "$VM_WORK/bare.img" "$bare_label" || rc=1
check_fsck_clean "$VM_WORK/bare.img" || rc=1
check_tree_copied "$VM_WORK/keep.img" "$pe" files || rc=1
[[ $(first_mib "$VM_WORK/keep.img") == "$keep_head" ]] ||
  fail "copy only: $VM_WORK/keep.img: its MBR code or the sectors behind it changed" || rc=1
[[ $rc -eq 0 ]] || exit 1

# The decoy: the stick's first MiB (MBR, table, loader) and a FAT32 volume
# with the stick's own volume serial and label, holding the decoy's files.
serial=$(blkid -p -O "$(partition_offset "$VM_WORK/pe.img")" -s UUID -o value "$VM_WORK/pe.img")
make_image "$VM_WORK/decoy.img" 64M
dd if="$VM_WORK/pe.img" of="$VM_WORK/decoy.img" bs=1M count=1 conv=notrunc status=none
mkfs.fat -F 32 -n "$label" -i "${serial/-/}" --offset 2048 "$VM_WORK/decoy.img" $(((131072 - 2048) / 2)) >/dev/null
mmd -i "$VM_WORK/decoy.img@@1M" ::/EFI ::/EFI/BOOT
mcopy -i "$VM_WORK/decoy.img@@1M" "$VM_STANDINS/decoy/bootmgr" ::/bootmgr
mcopy -i "$VM_WORK/decoy.img@@1M" "$VM_STANDINS/decoy/BOOTX64.EFI" ::/EFI/BOOT/BOOTX64.EFI
[[ $(blkid -p -O 1048576 -s UUID -o value "$VM_WORK/decoy.img") == "$serial" ]] ||
  fail "decoy: its volume serial is not the stick's $serial" || exit 1

boot() {
  local name=$1
  shift
  "$VM_HARNESS/firmware-boot.sh" --run "$VM_WORK/run/boot-$name" --not-serial "marker=DECOY" "$@" || rc=1
}
boot bios-usb --firmware bios --timeout 60 --disk "$VM_WORK/decoy.img,ide" --disk "$VM_WORK/pe.img,usb,boot" \
  --serial "$stick_marker" --exit-code 33
boot bios-ide --firmware bios --timeout 60 --disk "$VM_WORK/decoy.img,ide" --disk "$VM_WORK/pe.img,ide,boot" \
  --serial "$stick_marker" --exit-code 33
boot uefi-usb --firmware uefi --timeout 180 --disk "$VM_WORK/decoy.img,usb" --disk "$VM_WORK/pe.img,usb,boot" \
  --serial "EFI-STAND-IN marker=STICK" --exit-code 0
boot bios-usb-no-bootmgr --firmware bios --timeout 60 --disk "$VM_WORK/decoy.img,ide" \
  --disk "$VM_WORK/bare.img,usb,boot" --screen "BOOTMGR is missing" --not-serial "BOOTMGR-STAND-IN"
echo "boot scenario: sticks prepared in $((prepared - started)) s, whole scenario $((SECONDS - started)) s"
exit $rc
