# desktop-session.sh: sourced by a command that runs in the guest as root.
# Installs the build VM_BUILD (the partitioning command and its polkit
# action) and starts what a desktop runs: udevd, the system bus, polkitd and
# udisksd; for the user "tester" a session bus and weston (headless, with
# Xwayland, its Wayland socket wayland-1). Leaves behind:
#   user, uid, run     the user, its id and its runtime folder
#   step TEXT          prints TEXT with the guest's uptime
#   as_user            the start of a command line that runs a program as
#                      tester in the desktop's session; VM_RESULTS and
#                      VM_GUEST_LIB are handed on, append NAME=VALUE for more
#   start_automounter LABEL...
#                      starts udiskie for tester, mounting every stick but
#                      those with these labels
#   wait_automounted SERIAL...
#                      waits until udiskie mounted each stick
# polkit grants tester the partitioning command's action without a dialog,
# unless the file /run/swpolicy/deny exists, UDisks mounts, and UDisks'
# opening and rescanning of a device (a disk image's write); pkexec's own
# action for other programs is not granted.
source "$(dirname "${BASH_SOURCE[0]}")/../guest-lib.sh"
: "${VM_BUILD:?}" "${VM_GUEST_LIB:?}"

step() { echo "desktop: $* at $(cut -d' ' -f1 /proc/uptime) s"; }
# The guest's init runs this command in a chroot, where udevadm would ignore
# its requests.
export SYSTEMD_IGNORE_CHROOT=1

user=tester uid=1001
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
# The user asks the host to plug and pull sticks; the policy's switch.
chmod 1777 "$VM_RESULTS/requests"
install -d -m 1777 /run/swpolicy
# Where X servers put their sockets; weston's Xwayland binds there.
install -d -m 1777 /tmp/.X11-unix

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
  // A desktop asks for an administrator's password here; the test has no
  // one to type it.
  if (action.id == "org.freedesktop.udisks2.open-device")
    return polkit.Result.YES;
  // An active local session has it without a question; tester's session
  // here is not one logind knows.
  if (action.id == "org.freedesktop.udisks2.rescan")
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
  SYSTEMD_IGNORE_CHROOT=1 VM_RESULTS="$VM_RESULTS" VM_GUEST_LIB="$VM_GUEST_LIB")
"${as_user[@]}" dbus-daemon --session --fork --address="unix:path=$run/bus"
"${as_user[@]}" weston --backend=headless-backend.so --socket=wayland-1 --use-pixman --width=1024 \
  --height=768 --xwayland --log=/tmp/weston.log &
for _ in $(seq 600); do [[ -S $run/wayland-1 ]] && break; sleep 0.1; done
[[ -S $run/wayland-1 ]] || { echo "weston did not start:" >&2; cat /tmp/weston.log >&2; exit 1; }

start_automounter() {
  local label
  mkdir -p /home/$user/.config/udiskie
  {
    if [[ $# -eq 0 ]]; then
      echo "device_config: []"
    else
      echo "device_config:"
      for label; do
        printf -- '- id_label: %s\n  automount: false\n' "$label"
      done
    fi
  } >/home/$user/.config/udiskie/config.yml
  chown -R $user:$user /home/$user/.config
  "${as_user[@]}" udiskie --no-notify --no-tray --automount >/tmp/udiskie.log 2>&1 &
}

wait_automounted() {
  local serial dev
  for serial; do
    dev=$(vm_stick_facts "$serial" | sed -n 's/^device=//p')
    for _ in $(seq 600); do grep -q "^$dev /media/$user/" /proc/mounts && break; sleep 0.1; done
    grep -q "^$dev /media/$user/" /proc/mounts || { echo "udiskie did not mount $serial:" >&2; cat /tmp/udiskie.log >&2; exit 1; }
  done
}
