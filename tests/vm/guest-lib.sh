# guest-lib.sh: functions for commands that run inside the test guest. Source it.
#
#   vm_disks                     "name bus serial removable" for every disk
#                                (bus usb or other; serial - when none)
#   vm_disk_by_serial SERIAL     the kernel name of the USB disk with SERIAL
#   vm_unplug SERIAL [SECONDS]   asks the host to remove the stick and waits
#                                until its disk is gone
#   vm_stick_facts SERIAL        "key=value" lines on the stick's volume (its
#                                first partition, else the whole disk):
#                                diskseq, device, bytes (the file system's
#                                size when mounted, else the volume's), and
#                                LABEL and UUID as blkid reads them (for a
#                                user who may not read the device: as udev's
#                                database keeps them, read by udevadm); and on
#                                its disk: disk (the node), disk_bytes, vendor
#                                and model (sysfs, blanks trimmed)
#   vm_plug SERIAL [SECONDS]     asks the host to plug the spare stick in and
#                                waits until its disk and partitions are there
#   vm_wait_sticks SECONDS SERIAL...
#                                waits until each stick's disk and partitions
#                                are there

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

# _vm_wait_stick SERIAL TRIES: waits (0.1 s a try) for the stick's disk and
# the nodes of its partitions, which the kernel adds right after the disk.
_vm_wait_stick() {
  local serial=$1 tries=$2 disk part
  until disk=$(vm_disk_by_serial "$serial") && [[ -e /dev/$disk ]]; do
    if [[ -e $VM_RESULTS/requests/plug.$serial.failed ]]; then
      echo "vm_plug: the host could not plug stick $serial in" >&2
      return 1
    fi
    ((tries-- > 0)) || { echo "stick $serial did not appear" >&2; return 1; }
    sleep 0.1
  done
  for part in /sys/block/"$disk"/"$disk"*; do
    [[ -e $part ]] || continue
    until [[ -e /dev/${part##*/} ]]; do
      ((tries-- > 0)) || { echo "/dev/${part##*/} did not appear" >&2; return 1; }
      sleep 0.1
    done
  done
}

vm_plug() {
  : >"$VM_RESULTS/requests/plug.$1"
  _vm_wait_stick "$1" $((${2:-20} * 10))
}

vm_wait_sticks() {
  local tries=$(($1 * 10)) serial
  shift
  for serial; do
    _vm_wait_stick "$serial" "$tries" || return
  done
}

vm_stick_facts() {
  local disk vol part mnt blocks size
  disk=$(vm_disk_by_serial "$1") || { echo "vm_stick_facts: no stick $1" >&2; return 1; }
  vol=$disk
  for part in /sys/block/"$disk"/"$disk"*; do
    if [[ -e $part/partition ]]; then
      vol=${part##*/}
      break
    fi
  done
  echo "diskseq=$(cat "/sys/block/$disk/diskseq")"
  echo "device=/dev/$vol"
  mnt=$(awk -v d="/dev/$vol" '$1 == d { print $2; exit }' /proc/mounts)
  if [[ -n $mnt ]]; then
    read -r blocks size < <(stat -f -c '%b %S' "$mnt")
    echo "bytes=$((blocks * size))"
  else
    echo "bytes=$(($(cat "/sys/class/block/$vol/size") * 512))"
  fi
  if [[ -r /dev/$vol ]]; then
    blkid -p -o export "/dev/$vol" | grep -E '^(LABEL|UUID)=' || true
  else
    local line
    udevadm info --query=property --name="/dev/$vol" | sed -n 's/^ID_FS_\(LABEL\|UUID\)_ENC=/\1=/p' |
      while IFS= read -r line; do printf '%b\n' "$line"; done
  fi
  echo "disk=/dev/$disk"
  echo "disk_bytes=$(($(cat "/sys/block/$disk/size") * 512))"
  echo "vendor=$(xargs <"/sys/block/$disk/device/vendor")"
  echo "model=$(xargs <"/sys/block/$disk/device/model")"
  echo "removable=$(cat "/sys/block/$disk/removable")"
}
