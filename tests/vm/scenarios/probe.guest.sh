#!/usr/bin/env bash
# probe.guest.sh TEST: exports what sysfs says about each disk, then runs the
# guest's drive probe test.
set -euo pipefail
source "$(dirname "$0")/../guest-lib.sh"
test=$1

while read -r name bus serial _; do
  key=$name
  if [[ $bus == usb ]]; then
    key=$serial
    usb=$(_vm_usb_device "$name")
    export "VM_USB_ID_$key=$(cat "$usb/idVendor"):$(cat "$usb/idProduct")"
  fi
  export "VM_DISKSEQ_$key=$(cat "/sys/block/$name/diskseq")"
done < <(vm_disks)
exec "$test"
