# guest-lib.sh: functions for commands that run inside the test guest. Source it.
#
#   vm_disks                     "name bus serial removable" for every disk
#                                (bus usb or other; serial - when none)
#   vm_disk_by_serial SERIAL     the kernel name of the USB disk with SERIAL
#   vm_unplug SERIAL [SECONDS]   asks the host to remove the stick and waits
#                                until its disk is gone

# The USB device of a disk is the first folder above the disk's sysfs entry
# that carries a USB serial and vendor id.
_vm_usb_device() {
  local d
  d=$(readlink -f "/sys/block/$1")
  [[ $d == */usb[0-9]*/* ]] || return 1
  while [[ $d != / ]]; do
    if [[ -f $d/idVendor ]]; then
      echo "$d"
      return 0
    fi
    d=${d%/*}
  done
  return 1
}

vm_disks() {
  local b name usb serial
  for b in /sys/block/*; do
    name=${b##*/}
    [[ -e $b/device ]] || continue
    if usb=$(_vm_usb_device "$name"); then
      serial=$(cat "$usb/serial" 2>/dev/null || echo -)
      echo "$name usb $serial $(cat "$b/removable")"
    else
      echo "$name other - $(cat "$b/removable")"
    fi
  done
}

vm_disk_by_serial() {
  vm_disks | awk -v s="$1" '$2 == "usb" && $3 == s { print $1; found = 1 } END { exit !found }'
}

vm_unplug() {
  local serial=$1 tries=$((${2:-20} * 10)) disk
  disk=$(vm_disk_by_serial "$serial") || { echo "vm_unplug: no stick $serial" >&2; return 1; }
  : >"$VM_RESULTS/requests/unplug.$serial"
  while [[ -e /sys/block/$disk ]]; do
    if [[ -e $VM_RESULTS/requests/unplug.$serial.failed ]]; then
      echo "vm_unplug: the host could not remove stick $serial" >&2
      return 1
    fi
    ((tries-- > 0)) || { echo "vm_unplug: stick $serial ($disk) is still there" >&2; return 1; }
    sleep 0.1
  done
}
