# scenario.sh: the host side of a guest scenario. Source it from a scenario
# script that CTest runs with these variables set:
#   VM_KERNEL  the folder prepare-kernel.sh filled
#   VM_WORK    this scenario's own folder (emptied here)
#   VM_BUILD   the top of the build tree
#   VM_KEEP    1 to keep the images after the run (optional)
# A scenario makes its images and source trees under $VM_WORK, runs one
# command in the guest with vm_run, and checks the images afterwards with the
# functions of checks.sh.
set -euo pipefail
VM_HARNESS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${VM_KERNEL:?}" "${VM_WORK:?}" "${VM_BUILD:?}"
source "$VM_HARNESS/checks.sh"

if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "SKIP: qemu-system-x86_64 is not installed"
  exit 77
fi

rm -rf "$VM_WORK"
mkdir -p "$VM_WORK"
VM_WORK=$(cd "$VM_WORK" && pwd)
export TMPDIR=$VM_WORK

# Images and trees go when the scenario ends, the run's logs stay beside
# CTest's own; VM_KEEP=1 keeps everything for a look by hand.
_scenario_cleanup() {
  [[ ${VM_KEEP:-0} == 1 ]] && return
  find "$VM_WORK" -mindepth 1 -maxdepth 1 ! -name run -exec rm -rf {} +
}
trap _scenario_cleanup EXIT
trap 'exit 125' TERM INT

# make_image PATH SIZE: a sparse, zeroed image file.
make_image() {
  rm -f "$1"
  truncate -s "$2" "$1"
}

# vm_run [vm-run.sh options] -- COMMAND...: runs COMMAND in the guest; the
# run's files land in $VM_WORK/run.
vm_run() {
  "$VM_HARNESS/vm-run.sh" --run "$VM_WORK/run" --kernel "$VM_KERNEL" "$@"
}

# small_tree DIR: the tree of the small image: nested folders, an empty one,
# names with case and blanks.
small_tree() {
  mkdir -p "$1/boot/grub/fonts" "$1/sources/Empty Folder" "$1/EFI/Boot"
  echo "hello" >"$1/readme.txt"
  printf 'set timeout=5\n' >"$1/boot/grub/grub.cfg"
  head -c 70000 /dev/urandom >"$1/boot/grub/fonts/unicode.pf2"
  head -c 1500000 /dev/urandom >"$1/sources/Boot Image.WIM"
  echo "efi" >"$1/EFI/Boot/bootx64.efi"
}

# oversized_image NAME: $VM_WORK/NAME.iso, a UDF image whose
# sources/install.wim is 4 GiB of zeros (over FAT32's limit, and no WIM),
# beside a readme.txt; sparse, like the tree it is made from.
oversized_image() {
  mkdir -p "$VM_WORK/$1/sources"
  echo "$1" >"$VM_WORK/$1/readme.txt"
  truncate -s 4G "$VM_WORK/$1/sources/install.wim"
  genisoimage -quiet -udf -allow-limited-size "$VM_WORK/$1" |
    dd of="$VM_WORK/$1.iso" bs=1M conv=sparse iflag=fullblock status=none
}

# sha256 FILE
sha256() {
  sha256sum <"$1" | cut -d' ' -f1
}
