#!/usr/bin/env bash
# desktop.guest.sh TEST: in the guest, as root, starts what a desktop runs
# (desktop-session.sh: udevd, the system bus, polkitd, udisksd; for the user
# "tester" a session bus, weston with Xwayland; here also udiskie mounting
# the sticks), installs the build (the partitioning command and its polkit
# action), then runs the Qt Test TEST as tester: once under X, once under
# Wayland. VM_BUILD is the build tree; VM_GUEST_LIB, VM_SMALL_ISO and
# VM_HYBRID_ISO are handed on to TEST.
set -euo pipefail
test=$1
: "${VM_SMALL_ISO:?}" "${VM_HYBRID_ISO:?}"
source "$(dirname "$0")/desktop-session.sh"
out=/tmp/desktop
install -d -m 0755 -o $user -g $user "$out"
as_user+=(VM_SMALL_ISO="$VM_SMALL_ISO" VM_HYBRID_ISO="$VM_HYBRID_ISO" VM_DESKTOP="$out")

# The user's automounter mounts every stick but D and E.
start_automounter DESKD DESKE
wait_automounted DESKA DESKB DESKH
step "desktop ready"
# What root's blkid says of the sticks, for the list the user sees.
for serial in DESKA DESKB DESKD DESKE DESKH; do
  vm_stick_facts $serial >"$out/facts-$serial.txt"
done

rc=0
step "under X"
"${as_user[@]}" QT_QPA_PLATFORM=xcb DISPLAY=:0 "$test" listsWithoutRights formatsAndCopiesUnderX \
  copiesOntoTheAutomountUnderX listFollowsHotPlug refusedAuthorisationTouchesNothing \
  writesDiskImageThroughUDisks || rc=1
# A stick mounted by root elsewhere than a desktop or a drive letter does.
mkdir -p /srv
mount -o ro "$(vm_stick_facts DESKD | sed -n 's/^device=//p')" /srv
step "under Wayland"
# weston's headless backend has no seat; Qt's text input support would use
# one when keys are typed, so the session runs without an input method.
"${as_user[@]}" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-1 QT_IM_MODULE=none "$test" copiesOntoTheAutomountUnderWayland \
  formatsAndCopiesUnderWayland commandGuardsItself mountsTheDesktopWay || rc=1
step "done"
cp "$out/hotplug.txt" "$VM_RESULTS/" || rc=1
if [[ $rc -ne 0 ]]; then
  for log in /tmp/polkitd.log /tmp/udisksd.log /tmp/udiskie.log /tmp/weston.log; do
    echo "----- $log"
    tail -n 40 "$log"
  done
fi
# The guest powers off without unmounting; the host's checks want the
# sticks' file systems closed.
umount -a -t vfat
exit $rc
