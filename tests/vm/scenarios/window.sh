#!/usr/bin/env bash
# The whole job through the main window on a real USB bus: the guest's Qt
# Test (VM_GUEST_TEST) drives the window over six sticks and more plugged in
# on the way (see guest/tst_guest_window.cpp), pulling each stick
# it writes right after its last job; the host then checks every stick the
# window wrote as it was pulled (nothing in the guest unmounts them), that the
# virtio disk and the sticks of refused or failed jobs are untouched, and
# prints the slow stick's timings. Three sticks get the jobs of the command
# line, run beside the window.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}" "${VM_DRIVEN_PROGRAM:?}" "${VM_CLI_PROGRAM:?}"

small=$VM_WORK/small
small_tree "$small"
# The big image, about 100 MiB, for the cancel, the slow stick, the file
# changed before its read-back and the pull.
big=$VM_WORK/big
mkdir -p "$big/sources/deep"
for i in 1 2 3 4; do
  head -c $((24 << 20)) /dev/urandom >"$big/sources/part$i.bin"
done
echo "end" >"$big/sources/deep/last.txt"
for tree in small big; do
  genisoimage -quiet -udf -iso-level 3 -V "${tree^^}" -o "$VM_WORK/$tree.iso" "$VM_WORK/$tree"
done
# Images the window refuses: names FAT32 takes for one (case, a short name),
# and a file of 4 GiB, one byte over FAT32's largest (sparse, and the image
# written sparse).
case_tree=$VM_WORK/case
mkdir -p "$case_tree/DIR" "$case_tree/Dir"
for name in Readme.TXT README.txt readme.txt DIR/x.txt Dir/x.txt "1 long name.txt" 1LONGN~1.TXT; do
  echo "$name" >"$case_tree/$name"
done
genisoimage -quiet -udf -o "$VM_WORK/case.iso" "$case_tree"
oversized_image huge

# The room a new volume of KEEP and BLANK (64 MiB sticks; the partition from
# 1 MiB on) holds, as mkfs.fat makes it with the format step's geometry: the
# free clusters of its FSInfo sector times the cluster size. One image's
# file fills exactly that room, the other's is one cluster more (sparse).
room_probe=$VM_WORK/room-probe.img
make_image "$room_probe" 63M
mkfs.fat -F 32 -g 255/63 "$room_probe" >/dev/null
cluster=$(($(od -An -tu2 -j11 -N2 "$room_probe") * $(od -An -tu1 -j13 -N1 "$room_probe")))
room_bytes=$(($(od -An -tu4 -j$((512 + 488)) -N4 "$room_probe") * cluster))
rm -f "$room_probe"
for kind in room over; do
  mkdir -p "$VM_WORK/$kind"
  bytes=$room_bytes
  [[ $kind == over ]] && bytes=$((room_bytes + cluster))
  truncate -s "$bytes" "$VM_WORK/$kind/ROOM.BIN"
  genisoimage -quiet -udf "$VM_WORK/$kind" |
    dd of="$VM_WORK/$kind.iso" bs=1M conv=sparse iflag=fullblock status=none
done

# fat_stick IMG SIZE TABLE LABEL: one FAT32 partition from sector 2048 to the
# end, in a dos (active, type 0x0C) or gpt table.
fat_stick() {
  local img=$1 size=$2 table=$3 label=$4 sectors
  make_image "$img" "$size"
  # A GPT keeps its last 33 sectors for the backup table.
  sectors=$(($(stat -c %s "$img") / 512 - 2048))
  if [[ $table == gpt ]]; then
    sectors=$((sectors - 33 - 7))
    printf 'label: gpt\nstart=2048, size=%d, type=L\n' "$sectors" | sfdisk -q "$img"
  else
    printf 'label: dos\nstart=2048, size=%d, type=c, bootable\n' "$sectors" | sfdisk -q "$img"
  fi
  mkfs.fat -F 32 -n "$label" --offset 2048 "$img" $((sectors / 2)) >/dev/null 2>&1
}
fat_stick "$VM_WORK/a.img" 256M gpt OLDA
fat_stick "$VM_WORK/b.img" 64M dos STICKB
fat_stick "$VM_WORK/slow.img" 256M dos SLOW
fat_stick "$VM_WORK/c.img" 256M dos STICKC
# FLIP writes like the slow stick and reads at a fifth of that, so its
# read-back lags far behind the copy: a file's data are changed on it after
# they were written and before they are read back.
fat_stick "$VM_WORK/flip.img" 256M dos FLIP
fat_stick "$VM_WORK/virtio.img" 64M dos VIRTIO
virtio_sha=$(sha256 "$VM_WORK/virtio.img")
# KEEP gets only refused jobs; RO is write-protected, so its format fails;
# BLANK has nothing on it, as an interrupted format leaves a stick. The names
# disk is a scratch FAT32 volume for the driver's own name rules.
fat_stick "$VM_WORK/keep.img" 64M dos KEEP
keep_sha=$(sha256 "$VM_WORK/keep.img")
fat_stick "$VM_WORK/ro.img" 64M dos RO
ro_sha=$(sha256 "$VM_WORK/ro.img")
make_image "$VM_WORK/blank.img" 64M
make_image "$VM_WORK/names.img" 64M
mkfs.fat -F 32 "$VM_WORK/names.img" >/dev/null
# ISO holds the small image itself as README.TXT, the name of one of its
# items in other case. TERM, HUP and TWICE get a format and copy that a
# signal stops.
# Its file is dated in the past, so a read on a mount that keeps access dates
# would change the stick on any day, not only across a midnight.
fat_stick "$VM_WORK/iso.img" 64M dos ISOSTICK
cp "$VM_WORK/small.iso" "$VM_WORK/readme.txt"
touch -d '2001-02-03 12:00' "$VM_WORK/readme.txt"
MTOOLS_SKIP_CHECK=1 mcopy -m -i "$VM_WORK/iso.img@@1M" "$VM_WORK/readme.txt" ::/README.TXT
rm "$VM_WORK/readme.txt"
iso_sha=$(sha256 "$VM_WORK/iso.img")
for stick in term hup twice; do
  make_image "$VM_WORK/$stick.img" 256M
done
# CLINO, CLI, CLISTOP and CLIPULL get the command line's jobs: answered no
# on a terminal, whole, stopped by Ctrl+C, pulled.
fat_stick "$VM_WORK/clino.img" 64M dos CLINO
clino_sha=$(sha256 "$VM_WORK/clino.img")
make_image "$VM_WORK/cli.img" 64M
for stick in clistop clipull; do
  make_image "$VM_WORK/$stick.img" 256M
done
# MANY1 to MANY4 get one job of the command line, WIN1 to WIN4 one of the
# window: the third writes slower than the first two; the fourth, slower
# still (its copy cannot be on the device before it is gone), is pulled
# during the copy.
for stick in many1 many2 many3 many4 win1 win2 win3 win4; do
  make_image "$VM_WORK/$stick.img" 256M
done
# NEXT is plugged in after C was pulled during a copy: a partition without a
# file system, so that its volume has C's kernel name.
make_image "$VM_WORK/next.img" 128M
printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q "$VM_WORK/next.img"

vm_run --timeout 1000 \
  --usb "$VM_WORK/a.img,SWSTICKA,removable" --usb "$VM_WORK/b.img,SWSTICKB" \
  --usb "$VM_WORK/slow.img,SWSLOW,removable" --throttle SWSLOW=20971520 \
  --usb "$VM_WORK/keep.img,SWKEEP" --usb "$VM_WORK/ro.img,SWRO,readonly" \
  --usb "$VM_WORK/blank.img,SWBLANK,removable" \
  --usb-spare "$VM_WORK/flip.img,SWFLIP,removable" --throttle SWFLIP=20971520 --throttle-read SWFLIP=2097152 \
  --usb-spare "$VM_WORK/c.img,SWSTICKC,removable" --throttle SWSTICKC=20971520 --virtio "$VM_WORK/virtio.img" \
  --usb-spare "$VM_WORK/next.img,SWNEXT,removable" \
  --virtio "$VM_WORK/names.img" \
  --usb-spare "$VM_WORK/iso.img,SWISO,removable" \
  --usb-spare "$VM_WORK/term.img,SWTERM,removable" --throttle SWTERM=20971520 \
  --usb-spare "$VM_WORK/hup.img,SWHUP,removable" --throttle SWHUP=20971520 \
  --usb-spare "$VM_WORK/twice.img,SWTWICE,removable" --throttle SWTWICE=20971520 \
  --usb-spare "$VM_WORK/clino.img,SWCLINO,removable" --usb-spare "$VM_WORK/cli.img,SWCLI,removable" \
  --usb-spare "$VM_WORK/clistop.img,SWCLISTOP,removable" --throttle SWCLISTOP=20971520 \
  --usb-spare "$VM_WORK/clipull.img,SWCLIPULL,removable" --throttle SWCLIPULL=20971520 \
  --usb-spare "$VM_WORK/many1.img,SWMANY1,removable" --throttle SWMANY1=20971520 \
  --usb-spare "$VM_WORK/many2.img,SWMANY2,removable" --throttle SWMANY2=20971520 \
  --usb-spare "$VM_WORK/many3.img,SWMANY3,removable" --throttle SWMANY3=10485760 \
  --usb-spare "$VM_WORK/many4.img,SWMANY4,removable" --throttle SWMANY4=5242880 \
  --usb-spare "$VM_WORK/win1.img,SWWIN1,removable" --throttle SWWIN1=20971520 \
  --usb-spare "$VM_WORK/win2.img,SWWIN2,removable" --throttle SWWIN2=20971520 \
  --usb-spare "$VM_WORK/win3.img,SWWIN3,removable" --throttle SWWIN3=10485760 \
  --usb-spare "$VM_WORK/win4.img,SWWIN4,removable" --throttle SWWIN4=5242880 \
  --env "VM_CLI_PROGRAM=$VM_CLI_PROGRAM" \
  --env "VM_GUEST_LIB=$VM_HARNESS/guest-lib.sh" \
  --env "VM_ROOM_ISO=$VM_WORK/room.iso" --env "VM_OVER_ISO=$VM_WORK/over.iso" --env "VM_ROOM_BYTES=$room_bytes" \
  --env "VM_DRIVEN_PROGRAM=$VM_DRIVEN_PROGRAM" \
  --env "VM_SMALL_ISO=$VM_WORK/small.iso" --env "VM_BIG_ISO=$VM_WORK/big.iso" --env "VM_BIG_TREE=$big" \
  --env "VM_CASE_ISO=$VM_WORK/case.iso" --env "VM_HUGE_ISO=$VM_WORK/huge.iso" \
  --env "VM_NAMES_DISK=/dev/vdb" \
  -- "$VM_GUEST_TEST"

# The copy makes folders only for the files in them: the empty folder of the
# small image must not be on the sticks.
rc=0
check_stick "$VM_WORK/a.img" NEWLABEL "$small" files || rc=1
check_stick "$VM_WORK/b.img" STICKB "$small" files || rc=1
# The slow stick was pulled after a cancelled copy: clean, but incomplete.
check_fsck_clean "$VM_WORK/slow.img" || rc=1
if check_tree_copied "$VM_WORK/slow.img" "$big" files 2>/dev/null; then
  fail "copied tree: $VM_WORK/slow.img: complete, although its last copy was cancelled" || rc=1
fi
# A failed read-back gives the stick back clean all the same.
check_fsck_clean "$VM_WORK/flip.img" || rc=1
check_stick "$VM_WORK/blank.img" BLANKED "$VM_WORK/room" files || rc=1
check_stick "$VM_WORK/next.img" NEXT "$small" files || rc=1
check_unchanged "$VM_WORK/iso.img" "$iso_sha" || rc=1
# Stopped by a signal: given back clean and active, with whole files of the
# image and the mark of an incomplete copy.
for stick in term hup; do
  check_single_active_fat32_partition "$VM_WORK/$stick.img" || rc=1
  check_fat32_volume "$VM_WORK/$stick.img" "SW${stick^^}" || rc=1
  check_fsck_clean "$VM_WORK/$stick.img" || rc=1
  check_partial_copy "$VM_WORK/$stick.img" "$big" STICKWRIGHT-COPY-INCOMPLETE || rc=1
done
# The command line's jobs: answered no, whole, stopped by Ctrl+C.
check_unchanged "$VM_WORK/clino.img" "$clino_sha" || rc=1
check_stick "$VM_WORK/cli.img" CLI "$small" files || rc=1
check_single_active_fat32_partition "$VM_WORK/clistop.img" || rc=1
check_fsck_clean "$VM_WORK/clistop.img" || rc=1
check_partial_copy "$VM_WORK/clistop.img" "$big" STICKWRIGHT-COPY-INCOMPLETE || rc=1
# Three of the four written in one job, each whole.
for stick in many1 many2 many3; do
  check_stick "$VM_WORK/$stick.img" MANY "$big" files || rc=1
done
for stick in win1 win2 win3; do
  check_stick "$VM_WORK/$stick.img" WINMANY "$big" files || rc=1
done
check_unchanged "$VM_WORK/virtio.img" "$virtio_sha" || rc=1
check_unchanged "$VM_WORK/keep.img" "$keep_sha" || rc=1
check_unchanged "$VM_WORK/ro.img" "$ro_sha" || rc=1
echo "slow stick (writes throttled to 20 MiB/s, $(du -m --apparent-size "$VM_WORK/big.iso" | cut -f1) MiB image):"
cat "$VM_WORK/run/guest/slow-stick.txt"
exit $rc
