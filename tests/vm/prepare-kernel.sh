#!/usr/bin/env bash
# prepare-kernel.sh CACHE_DIR
#
# Makes the guest's boot files in CACHE_DIR: the kernel of Debian's current
# linux-image-amd64 (downloaded as a package, unpacked, never installed) and a
# small initramfs holding busybox, the modules the guest needs and our init.
# Both are kept under a folder named for the kernel package and version, and
# the initramfs also under a digest of its inputs, so a second run with
# nothing changed costs nothing. CACHE_DIR/vmlinuz and CACHE_DIR/initrd.img
# are links to the current pair.
#
# STICKWRIGHT_VM_KERNEL_DEB may name a kernel package file to use instead of
# downloading one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${1:?usage: prepare-kernel.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# Modules in an order that loads each after its dependencies. nls_ascii is
# the FAT default charset on Debian, and nothing loads modules on demand in
# the guest.
modules=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  9pnet 9pnet_virtio netfs fscache 9p overlay virtio_blk
  usb-common usbcore xhci-hcd xhci-pci scsi_common scsi_mod usb-storage uas
  crc64 crc64-rocksoft crct10dif_common crc-t10dif t10-pi sd_mod
  fat vfat nls_cp437 nls_ascii nls_utf8 nls_iso8859-1)

# One preparation at a time per cache.
exec 9>"$cache/.lock"
flock 9

work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [[ -n ${STICKWRIGHT_VM_KERNEL_DEB:-} ]]; then
  deb=$(realpath "$STICKWRIGHT_VM_KERNEL_DEB")
  key=$(dpkg-deb -f "$deb" Package)_$(dpkg-deb -f "$deb" Version)
else
  # The metapackage depends on the exact kernel package and version.
  resolve() {
    apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
      sed -n 's/^Depends:.*\(linux-image-[^ ,]*\) (= \([^)]*\)).*/\1 \2/p' | grep .
  }
  if ! found=$(resolve); then
    apt-get update >&2
    found=$(resolve) || { echo "prepare-kernel: cannot resolve linux-image-amd64" >&2; exit 1; }
  fi
  read -r pkg ver <<<"$found"
  key=${pkg}_${ver}
  deb=
fi

kdir=$cache/$key
if [[ ! -f $kdir/vmlinuz || ! -d $kdir/modules ]]; then
  if [[ -z $deb ]]; then
    # apt drops privileges to _apt for downloads; the folder must let it write.
    chown _apt "$work" 2>/dev/null || true
    (cd "$work" && apt-get download -q "$pkg=$ver" >&2)
    deb=$(ls "$work"/*.deb)
  fi
  dpkg-deb -x "$deb" "$work/root"
  rm -rf "$kdir.new"
  mkdir -p "$kdir.new/modules"
  cp "$work"/root/boot/vmlinuz-* "$kdir.new/vmlinuz"
  for m in "${modules[@]}"; do
    f=$(find "$work"/root/lib/modules/*/kernel -name "$m.ko" -o -name "${m//-/_}.ko" -o -name "${m//_/-}.ko" | head -n 1)
    [[ -n $f ]] || { echo "prepare-kernel: module $m not in $key" >&2; exit 1; }
    cp "$f" "$kdir.new/modules/$m.ko"
  done
  rm -rf "$kdir"
  mv "$kdir.new" "$kdir"
fi

busybox=$(command -v busybox)
digest=$( { printf '%s\n' "${modules[@]}"; cat "$here/guest-init.sh"; sha256sum "$busybox"; } | sha256sum | cut -c1-16)
initrd=$kdir/initrd-$digest.img
if [[ ! -f $initrd ]]; then
  r=$work/initramfs
  mkdir -p "$r"/{bin,dev,proc,sys,lib/modules,host,overlay,newroot,results}
  cp "$busybox" "$r/bin/busybox"
  ln -s busybox "$r/bin/sh"
  cp "$kdir"/modules/*.ko "$r/lib/modules/"
  printf '%s\n' "${modules[@]}" >"$r/lib/modules/order"
  install -m 0755 "$here/guest-init.sh" "$r/init"
  (cd "$r" && find . | sort | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd.new"
  mv "$initrd.new" "$initrd"
fi

ln -sfn "$key/vmlinuz" "$cache/vmlinuz"
ln -sfn "$key/$(basename "$initrd")" "$cache/initrd.img"
# Older kernels and initramfs images are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'linux-image-*' ! -name "$key" -exec rm -rf {} +
find "$kdir" -maxdepth 1 -name 'initrd-*.img' ! -name "$(basename "$initrd")" -delete
echo "kernel $key, initramfs $(basename "$initrd")"
