#!/usr/bin/env bash
# hotplug.guest.sh PROGRAM SERIAL ROUNDS: in the test guest, as root: starts
# udevd, as a desktop has it, and runs PROGRAM as a user without rights.
set -euo pipefail
# The guest's init runs this in a chroot, where udevadm would ignore requests.
export SYSTEMD_IGNORE_CHROOT=1
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60
useradd -m -u 1001 -s /bin/bash bench
# The user asks the host to plug and pull the stick.
chmod 1777 "$VM_RESULTS/requests"
setpriv --reuid=1001 --regid=1001 --init-groups env -i HOME=/home/bench PATH=/usr/bin:/bin LC_ALL=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen VM_RESULTS="$VM_RESULTS" VM_GUEST_LIB="$VM_GUEST_LIB" "$@"
