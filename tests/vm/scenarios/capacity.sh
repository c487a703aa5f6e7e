#!/usr/bin/env bash
# Counterfeit and failing sticks: three sticks served by nbdkit
# (fake-stick.py) report 4 GiB and hold 1 GiB; past it their writes wrap
# onto the start (SWWRAPS), vanish (SWDROPS), or their reads fail (SWFAILS).
# SWHONEST holds what it reports. In one guest run the real window
# (VM_GUEST_TEST, guest/tst_guest_capacity) formats each and copies the
# small image onto it. The host then checks that nothing was made or copied
# on the three (their first MiB zeroed by the check, no file system) and
# that the honest stick holds the image.
source "$(dirname "$0")/../scenario.sh"
: "${VM_GUEST_TEST:?}"
if ! command -v nbdkit >/dev/null || [[ ! -e /usr/lib/x86_64-linux-gnu/nbdkit/plugins/nbdkit-python-plugin.so ]]; then
  echo "SKIP: nbdkit with its python plugin is not installed"
  exit 77
fi

small=$VM_WORK/small
small_tree "$small"
genisoimage -quiet -udf -iso-level 3 -V SMALL -o "$VM_WORK/small.iso" "$small"

# old_volume IMG LABEL: a 64 MiB FAT32 partition at the start, for the list.
old_volume() {
  printf 'label: dos\nstart=2048, size=131072, type=c\n' | sfdisk -q "$1"
  mkfs.fat -F 32 -n "$2" --offset 2048 "$1" 65536 >/dev/null
}

# Unix socket paths must be short.
sockets=$(mktemp -d /tmp/fake-sticks.XXXXXX)
servers=()
stop_servers() {
  [[ ${#servers[@]} -gt 0 ]] && kill "${servers[@]}" 2>/dev/null
  rm -rf "$sockets"
  _scenario_cleanup
}
trap stop_servers EXIT
usb=()
for mode in wraps drops fails; do
  make_image "$VM_WORK/$mode.img" 1G
  old_volume "$VM_WORK/$mode.img" "${mode^^}"
  nbdkit -f --exit-with-parent -U "$sockets/$mode" python "$VM_HARNESS/fake-stick.py" \
    file="$VM_WORK/$mode.img" size=$((4 << 30)) mode=$mode &
  servers+=($!)
  usb+=(--usb "$sockets/$mode,SW${mode^^},removable")
done
make_image "$VM_WORK/honest.img" 256M
old_volume "$VM_WORK/honest.img" HONEST
for mode in wraps drops fails; do
  for _ in $(seq 100); do [[ -S $sockets/$mode ]] && break; sleep 0.1; done
  [[ -S $sockets/$mode ]] || { echo "nbdkit did not start for $mode" >&2; exit 1; }
done

vm_run --timeout 400 "${usb[@]}" --usb "$VM_WORK/honest.img,SWHONEST,removable" \
  --env "VM_SMALL_ISO=$VM_WORK/small.iso" --env "VM_GUEST_LIB=$VM_HARNESS/guest-lib.sh" \
  -- "$VM_GUEST_TEST"

rc=0
for mode in wraps drops fails; do
  if [[ $(head -c 1048576 "$VM_WORK/$mode.img" | tr -d '\0' | wc -c) -ne 0 ]]; then
    echo "FAIL: the $mode stick's first MiB holds data after the refused job" >&2
    rc=1
  fi
done
check_stick "$VM_WORK/honest.img" CAPACITY "$small" files || rc=1
exit $rc
