#!/usr/bin/env bash
# desktop.guest.sh TEST: in the guest, as root, starts what a desktop runs
# (udevd, the system bus, polkitd, udisksd; for the user "tester" a session
# bus, weston with Xwayland, and udiskie mounting the sticks), installs the
# build (the partitioning command and its polkit action), then runs the Qt
# Test TEST as tester: once under X, once under Wayland. VM_BUILD is the build
# tree; VM_GUEST_LIB and VM_SMALL_ISO are handed on to TEST.
set -euo pipefail
source "$(dirname "$0")/../guest-lib.sh"
test=$1
: "${VM_BUILD:?}" "${VM_GUEST_LIB:?}" "${VM_SMALL_ISO:?}"

step() { echo "desktop: $* at $(cut -d' ' -f1 /proc/uptime) s"; }
# The guest's init runs this command in a chroot, where udevadm would ignore
# its requests.
export SYSTEMD_IGNORE_CHROOT=1

user=tester uid=1001
out=/tmp/desktop
run=/run/user/$uid

cmake --install "$VM_BUILD" >/dev/null
# The user must reach the build tree, which may lie in a folder private to
# root (a clone in a mktemp -d folder); the guest's overlay takes the change.
d=$VM_BUILD
while [[ $d != / ]]; do chmod o+x "$d"; d=$(dirname "$d"); done
step "installed"
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=60
step "udev ready"
mkdir -p /run/dbus
dbus-daemon --system --fork
useradd -m -u $uid -G plugdev -s /bin/bash $user
install -d -m 0700 -o $user -g $user "$run"
install -d -m 0755 -o $user -g $user "$out"
# The user asks the host to plug and pull sticks; the policy's switch.
chmod 1777 "$VM_RESULTS/requests"
install -d -m 1777 /run/swpolicy
# Where X servers put their sockets; weston's Xwayland binds there.
install -d -m 1777 /tmp/.X11-unix

# The user is granted the partitioning command's action without a dialog,
# unless the switch file exists, and may mount removable file systems.
# pkexec's own action for other programs is not granted.
cat >/etc/polkit-1/rules.d/10-tester.rules <<'JS'
polkit.addRule(function(action, subject) {
  if (subject.user != "tester")
    return polkit.Result.NOT_HANDLED;
  if (action.id == "org.stickwright.pkexec.diskpart") {
    try {
      polkit.spawn(["/usr/bin/test", "-e", "/run/swpolicy/deny"]);
      return polkit.Result.NO;
    } catch (notThere) {
      return polkit.Result.YES;
    }
  }
  if (action.id.indexOf("org.freedesktop.udisks2.filesystem-mount") == 0)
    return polkit.Result.YES;
  return polkit.Result.NOT_HANDLED;
});
JS
/usr/lib/polkit-1/polkitd --no-debug >/tmp/polkitd.log 2>&1 &
gdbus wait --system --timeout 60 org.freedesktop.PolicyKit1
# The installed action keeps an authorisation only in the active local session.
pkaction --verbose --action-id org.stickwright.pkexec.diskpart >/tmp/action.txt
for implicit in "any: *auth_admin" "inactive: *auth_admin" "active: *auth_admin_keep"; do
  grep -q "implicit $implicit\$" /tmp/action.txt || { echo "polkit action: no 'implicit $implicit':" >&2; cat /tmp/action.txt >&2; exit 1; }
done
/usr/libexec/udisks2/udisksd --no-debug >/tmp/udisksd.log 2>&1 &
gdbus wait --system --timeout 60 org.freedesktop.UDisks2
step "system services ready"

# As the user, without PAM or logind; started this way the program keeps its
# process id through setpriv and env.
as_user=(setpriv --reuid=$uid --regid=$uid --init-groups
  env -i HOME=/home/$user USER=$user LOGNAME=$user SHELL=/bin/bash PATH=/usr/local/bin:/usr/bin:/bin
  LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  SYSTEMD_IGNORE_CHROOT=1 VM_RESULTS="$VM_RESULTS" VM_GUEST_LIB="$VM_GUEST_LIB" VM_SMALL_ISO="$VM_SMALL_ISO"
  VM_DESKTOP="$out")
"${as_user[@]}" dbus-daemon --session --fork --address="unix:path=$run/bus"
"${as_user[@]}" weston --backend=headless-backend.so --socket=wayland-1 --use-pixman --width=1024 \
  --height=768 --xwayland --log=/tmp/weston.log &
for _ in $(seq 600); do [[ -S $run/wayland-1 ]] && break; sleep 0.1; done
[[ -S $run/wayland-1 ]] || { echo "weston did not start:" >&2; cat /tmp/weston.log >&2; exit 1; }

# The user's automounter mounts every stick but D and E.
mkdir -p /home/$user/.config/udiskie
cat >/home/$user/.config/udiskie/config.yml <<'YAML'
device_config:
- id_label: DESKD
  automount: false
- id_label: DESKE
  automount: false
YAML
chown -R $user:$user /home/$user/.config
"${as_user[@]}" udiskie --no-notify --no-tray --automount >/tmp/udiskie.log 2>&1 &
for serial in DESKA DESKB; do
  dev=$(vm_stick_facts $serial | sed -n 's/^device=//p')
  for _ in $(seq 600); do grep -q "^$dev /media/$user/" /proc/mounts && break; sleep 0.1; done
  grep -q "^$dev /media/$user/" /proc/mounts || { echo "udiskie did not mount $serial:" >&2; cat /tmp/udiskie.log >&2; exit 1; }
done
step "desktop ready"
# What root's blkid says of the sticks, for the list the user sees.
for serial in DESKA DESKB DESKD DESKE; do
  vm_stick_facts $serial >"$out/facts-$serial.txt"
done

rc=0
step "under X"
"${as_user[@]}" QT_QPA_PLATFORM=xcb DISPLAY=:0 "$test" listsWithoutRights formatsAndCopiesUnderX \
  copiesOntoTheAutomountUnderX listFollowsHotPlug refusedAuthorisationTouchesNothing || rc=1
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
