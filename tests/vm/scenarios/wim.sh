#!/usr/bin/env bash
# A Windows installation image whose sources/install.wim is over FAT32's
# largest file, through the main window in the guest (VM_GUEST_TEST, see
# guest/tst_guest_wim.cpp): refused when the file is no WIM; written as a
# set of parts when it is one, with a cancel while the set is written. The
# host then checks the stick pulled at the outcome: the parts, each under
# 4 GiB, no install.wim, the rest of the tree intact, and wimlib's own check
# of the set (VM_WIMFIXTURE check: every part's data verified, each edition
# applied from the set identical to its source). The WIMs are of an
# installation image's shape (LZX, three editions, hard links, blobs stored
# uncompressed, an integrity table; see wimfixture.cpp). The images are kept
# in VM_WIM_CACHE, named for a digest of what makes them, as making them
# reads and writes gigabytes.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}" "${VM_WIMFIXTURE:?}" "${VM_WIM_CACHE:?}"

# Large files of 4,400 MiB, which LZX shrinks by about 3 %, make a WIM just
# over 4 GiB, a set of two parts; the small one is the same kind of image
# under the limit.
big_bytes=$((4400 << 20))
small_bytes=$((512 << 20))

# image_tree DIR: the image's files besides its WIM.
image_tree() {
  mkdir -p "$1/boot" "$1/efi/boot" "$1/sources/en-us"
  echo "bootmgr" >"$1/bootmgr"
  head -c 300000 /dev/zero | tr '\0' 'b' >"$1/boot/boot.sdi"
  echo "efi" >"$1/efi/boot/bootx64.efi"
  printf '[Channel]\nRetail\n' >"$1/sources/ei.cfg"
  echo "setup messages" >"$1/sources/en-us/setup.rs"
}

key=$({
  sha256sum <"$VM_HARNESS/wimfixture.cpp"
  declare -f image_tree
  echo "$big_bytes $small_bytes"
  genisoimage --version 2>&1
} | sha256sum | cut -c1-16)
cache=$VM_WIM_CACHE/$key
if [[ ! -f $cache/done ]]; then
  rm -rf "$VM_WIM_CACHE"
  mkdir -p "$cache"
  for size in big small; do
    bytes_var=${size}_bytes
    echo "making the $size WIM image (${!bytes_var} bytes of data) in $cache"
    "$VM_WIMFIXTURE" make "$cache/$size-data" "$cache/$size.wim" "$cache/$size.manifest" "${!bytes_var}"
    rm -rf "$cache/$size-data"
    wim_size=$(stat -c %s "$cache/$size.wim")
    [[ $size == small ]] || ((wim_size > 4294967295)) || {
      echo "the big WIM has $wim_size bytes, not over 4 GiB" >&2
      exit 1
    }
    image_tree "$cache/$size-tree"
    genisoimage -quiet -udf -allow-limited-size -V "${size^^}WIM" -o "$cache/$size.iso" -graft-points \
      "/=$cache/$size-tree" "sources/install.wim=$cache/$size.wim"
    rm -f "$cache/$size.wim"
  done
  touch "$cache/done"
fi
# A file named like a WIM, over the limit, that is no WIM (sparse zeros).
oversized_image fake

# fat_stick IMG SIZE LABEL: one active FAT32 partition in an MBR.
fat_stick() {
  local img=$1 sectors
  make_image "$img" "$2"
  sectors=$(($(stat -c %s "$img") / 512 - 2048))
  printf 'label: dos\nstart=2048, size=%d, type=c, bootable\n' "$sectors" | sfdisk -q "$img"
  mkfs.fat -F 32 -n "$3" --offset 2048 "$img" $((sectors / 2)) >/dev/null 2>&1
}
fat_stick "$VM_WORK/wim.img" 6G OLDWIM
fat_stick "$VM_WORK/keep.img" 64M KEEP
keep_sha=$(sha256 "$VM_WORK/keep.img")

# bench/wim-set.sh may limit the stick's writes to a real stick's pace
# (VM_WIM_THROTTLE, bytes per second) and have the guest time the extra input
# and output of the set's temporary files (VM_WIM_BENCH).
bench=()
[[ -n ${VM_WIM_THROTTLE:-} ]] && bench+=(--throttle "SWWIM=$VM_WIM_THROTTLE")
# The set's temporary files are written and read twice the WIM's size: the
# WIM's copy, then its parts.
[[ -n ${VM_WIM_BENCH:-} ]] && bench+=(--env "VM_WIM_EXTRA_MIB=$((2 * big_bytes >> 20))")

# The guest's /tmp is in its memory: the temporary folder is on the results
# share, a folder of the host's disk. The big job takes minutes over TCG,
# more than Qt Test's watchdog gives a test function by default.
guest_tmp=/run/vm/tmp
vm_run --timeout 1500 "${bench[@]}" \
  --usb "$VM_WORK/wim.img,SWWIM,removable" --usb "$VM_WORK/keep.img,SWKEEP" \
  --env "VM_GUEST_LIB=$VM_HARNESS/guest-lib.sh" --env "TMPDIR=$guest_tmp" \
  --env "QTEST_FUNCTION_TIMEOUT=1500000" --env "XDG_RUNTIME_DIR=/run/user/0" \
  --env "VM_WIM_ISO=$cache/big.iso" --env "VM_SMALLWIM_ISO=$cache/small.iso" \
  --env "VM_FAKEWIM_ISO=$VM_WORK/fake.iso" \
  -- bash "$VM_HARNESS/scenarios/wim.guest.sh" "$VM_GUEST_TEST"

rc=0
check_single_active_fat32_partition "$VM_WORK/wim.img" || rc=1
check_fat32_volume "$VM_WORK/wim.img" WINSETUP || rc=1
check_fsck_clean "$VM_WORK/wim.img" || rc=1
check_unchanged "$VM_WORK/keep.img" "$keep_sha" || rc=1
leftover=$(find "$VM_WORK/run/guest/tmp" -mindepth 1 2>/dev/null | head -n 3)
[[ -z $leftover ]] || fail "temporary folder: left behind: $leftover" || rc=1

# The stick's files: the rest of the tree as in the image, and the parts.
out=$VM_WORK/stick
mkdir -p "$out"
offset=$(partition_offset "$VM_WORK/wim.img")
LC_ALL=C.UTF-8 mcopy -s -n -m -i "$VM_WORK/wim.img@@$offset" '::/*' "$out/" ||
  fail "stick: cannot read the volume" || rc=1
image_tree "$VM_WORK/tree"
diff <(_tree_listing "$VM_WORK/tree") <(_tree_listing "$out" | grep -v ' \./sources/install[0-9]*\.swm$') ||
  fail "stick: the files besides the set differ from the image's" || rc=1
[[ ! -e $out/sources/install.wim ]] || fail "stick: sources/install.wim is there" || rc=1
parts=("$out"/sources/install*.swm)
[[ ${#parts[@]} -ge 2 && -f $out/sources/install.swm && -f $out/sources/install2.swm ]] ||
  fail "stick: parts: ${parts[*]##*/}" || rc=1
for part in "${parts[@]}"; do
  size=$(stat -c %s "$part")
  echo "part ${part##*/}: $size bytes"
  ((size < 4294967295)) || fail "stick: ${part##*/} has $size bytes" || rc=1
done
"$VM_WIMFIXTURE" check "$out/sources/install.swm" "$cache/big.manifest" "$VM_WORK" ||
  fail "stick: wimlib's check of the set" || rc=1

echo "job times (name, image bytes, ms; ms to half the copy, to the read-back, to the end; ms of the rest of the copy without progress; longest ms without progress):"
cat "$VM_WORK/run/guest/wim-times.txt" || rc=1
if [[ -n ${VM_WIM_BENCH:-} ]]; then
  echo "extra input and output of the temporary copy (bytes, ms to write, ms to read):"
  cat "$VM_WORK/run/guest/wim-extra.txt" || rc=1
fi
exit $rc
