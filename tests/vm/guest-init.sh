#!/bin/sh
# /init of the test guest (busybox sh, PID 1).
#
# Builds the guest's root from the host's root, shared read-only over 9p,
# under a tmpfs overlay so that everything is writable (/tmp included) and
# nothing reaches the host; mounts the results share at /run/vm; runs /run/vm/command.sh as root;
# leaves its exit code and output in the share; powers off. Every step is
# logged to the console and to /run/vm/guest.log.
export PATH=/bin
/bin/busybox --install -s /bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

log() {
  echo "vm-init: $*" >/dev/console
  [ -d /newroot/run/vm ] && echo "vm-init: $*" >>/newroot/run/vm/guest.log
}

halt() {
  log "$1"
  [ -f /newroot/run/vm/guest.log ] && dmesg >/newroot/run/vm/dmesg.log
  sync
  umount /newroot/run/vm 2>/dev/null
  poweroff -f
}

while read -r m; do
  args=
  # Sticks are probed at once rather than after the default settle delay.
  [ "$m" = usb-storage ] && args=delay_use=0
  insmod "/lib/modules/$m.ko" $args || log "cannot load module $m"
done </lib/modules/order

mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /host ||
  halt "cannot mount the host root"
mount -t tmpfs -o mode=0755 tmpfs /overlay
mkdir -p /overlay/upper /overlay/work
mount -t overlay -o lowerdir=/host,upperdir=/overlay/upper,workdir=/overlay/work overlay /newroot ||
  halt "cannot mount the overlay root"

r=/newroot
mount -t proc proc $r/proc
mount -t sysfs sysfs $r/sys
mount -t devtmpfs devtmpfs $r/dev
mkdir -p $r/dev/pts $r/dev/shm
# devtmpfs lacks the links that udev would make; bash needs /dev/fd.
ln -s /proc/self/fd $r/dev/fd
ln -s /proc/self/fd/0 $r/dev/stdin
ln -s /proc/self/fd/1 $r/dev/stdout
ln -s /proc/self/fd/2 $r/dev/stderr
mount -t devpts devpts $r/dev/pts
# /tmp stays the overlay's, so a build tree under the host's /tmp is seen; /mnt
# starts empty, as drive letters depend on what is mounted there.
for d in dev/shm mnt run; do
  mount -t tmpfs -o mode=0755 tmpfs $r/$d
done
chmod 1777 $r/dev/shm
mkdir -p $r/run/vm
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results $r/run/vm ||
  halt "cannot mount the results share"

log "guest ready after $(cut -d' ' -f1 /proc/uptime) s"
[ -f $r/run/vm/command.sh ] || halt "no command given"
chroot $r /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root TMPDIR=/tmp LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen VM_RESULTS=/run/vm \
  /bin/bash /run/vm/command.sh >$r/run/vm/output.log 2>&1 </dev/null
code=$?
echo $code >$r/run/vm/exit-code
halt "command ended with exit code $code after $(cut -d' ' -f1 /proc/uptime) s"
