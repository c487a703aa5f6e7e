#!/usr/bin/env bash
# stall.guest.sh BENCH SERIAL IMAGE RUNS: in the guest, as root: starts a
# desktop (tests/vm/scenarios/desktop-session.sh, udiskie mounting the
# stick) and runs BENCH (bench_stall) RUNS times as its user under Wayland,
# with the bench's own pkexec (stall-pkexec.sh beside this script).
set -euo pipefail
bench=$1 serial=$2 image=$3 runs=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/vm/scenarios/desktop-session.sh"
start_automounter
wait_automounted "$serial"
step "desktop ready"
# The window asks logind for inhibitors at the start of a job. The guest has
# no logind, and the system bus tries to start it for each call and fails:
# what one such call costs here, against a call the bus answers itself.
call_ms() {
  local start
  start=$(date +%s%N)
  "${as_user[@]}" gdbus call --system "$@" >/dev/null 2>&1 || true
  echo $((($(date +%s%N) - start) / 1000000))
}
echo "dbus_calls login1_inhibit_ms=$(call_ms --dest org.freedesktop.login1 --object-path /org/freedesktop/login1 \
  --method org.freedesktop.login1.Manager.Inhibit sleep:idle bench bench block) \
bus_get_id_ms=$(call_ms --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetId)"
rc=0
for run in $(seq "$runs"); do
  step "run $run"
  # weston's headless backend has no seat; Qt's text input support would use
  # one when keys are typed, so the session runs without an input method.
  "${as_user[@]}" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-1 QT_IM_MODULE=none \
    "$bench" "$run" "$serial" "$image" "$here/stall-pkexec.sh" || { rc=1; break; }
done
step "done"
if [[ $rc -ne 0 ]]; then
  for log in /tmp/polkitd.log /tmp/udisksd.log /tmp/udiskie.log /tmp/weston.log; do
    echo "----- $log"
    tail -n 40 "$log"
  done
fi
exit $rc
