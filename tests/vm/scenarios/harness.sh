#!/usr/bin/env bash
# The guest driver reports what happened in the guest: a command's exit code
# and output come back, a guest that does not finish in time is stopped and
# reported, and an unplug request that qemu refuses is answered as failed.
source "$(dirname "$0")/../scenario.sh"

rc=0
make_image "$VM_WORK/a.img" 8M

code=0
# The guest command is expanded in the guest.
# shellcheck disable=SC2016
out=$(vm_run --timeout 120 --usb "$VM_WORK/a.img,SWSTICKA" --env MARKER=guest-says-hello -- bash -c '
  echo "$MARKER"
  : >"$VM_RESULTS/requests/unplug.NOSUCHSTICK"
  for _ in $(seq 100); do
    [[ -e $VM_RESULTS/requests/unplug.NOSUCHSTICK.failed ]] && exit 3
    sleep 0.1
  done
  exit 4' 2>&1) || code=$?
[[ $code -eq 3 ]] || fail "exit code: $code instead of 3: $out" || rc=1
[[ $out == *guest-says-hello* ]] || fail "output: the command's output is not shown: $out" || rc=1
[[ $out == *"----- console.log"* ]] || fail "output: the console is not shown on failure: $out" || rc=1

code=0
out=$(vm_run --timeout 2 -- true 2>&1) || code=$?
[[ $code -eq 125 ]] || fail "timeout: exit code $code instead of 125: $out" || rc=1
[[ $out == *"did not end within 2 s"* ]] || fail "timeout: not reported: $out" || rc=1
exit $rc
