#!/usr/bin/env bash
# vm-run.sh [options] -- COMMAND [ARG...]
#
# Boots the test guest, runs COMMAND in it as root and powers it off. The
# guest's root is the host's root (read-only, under a tmpfs overlay), so
# COMMAND may be any program of the host, the build tree's included; the
# working folder is the caller's.
#
#   --run DIR            the run's folder, emptied first (required); it holds
#                        console.log, monitor.sock and guest/, the results
#                        share: command.sh, output.log, exit-code, guest.log
#   --kernel DIR         the folder prepare-kernel.sh filled (required)
#   --usb IMG,SERIAL[,removable][,readonly]
#                        an image file as a USB mass-storage stick on the xHCI
#                        controller, with that USB serial number; its qemu
#                        device id is usb-SERIAL; readonly makes it a
#                        write-protected stick. IMG may also be the unix
#                        socket of an NBD server that serves the stick
#   --usb-spare IMG,SERIAL[,removable][,readonly]
#                        the same stick, not plugged in at start: the guest
#                        plugs it in with a request (below)
#   --throttle SERIAL=BYTES_PER_SECOND
#                        limits the writes to that stick, like a slow one
#   --throttle-read SERIAL=BYTES_PER_SECOND
#                        limits its reads likewise
#   --virtio IMG         an image file as a virtio disk
#   --env NAME=VALUE     an environment variable for COMMAND
#   --timeout SECONDS    limit for the whole guest run (default 300)
#
# In the guest, COMMAND finds the share in $VM_RESULTS. A file
# $VM_RESULTS/requests/unplug.SERIAL asks this driver to remove that stick
# (device_del through the QMP monitor socket); the driver then renames it to
# unplug.SERIAL.done, or to unplug.SERIAL.failed when qemu refused. A file
# plug.SERIAL plugs a spare stick in (device_add) and is answered the same way.
#
# Exits with COMMAND's exit code, or 125 when the guest did not run it to the
# end (timeout, crash); the guest's log and console are printed on failure.
set -euo pipefail

run='' kernel='' timeout=300
usb=() spare=() virtio=() envs=()
declare -A throttle=() throttle_read=()
while [[ $# -gt 0 ]]; do
  case $1 in
  --run) run=$2; shift 2 ;;
  --kernel) kernel=$2; shift 2 ;;
  --usb) usb+=("$2"); shift 2 ;;
  --usb-spare) spare+=("$2"); shift 2 ;;
  --throttle)
    [[ $2 =~ ^([A-Za-z0-9_-]+)=([0-9]+)$ ]] || { echo "vm-run: bad --throttle $2" >&2; exit 125; }
    throttle[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    shift 2
    ;;
  --throttle-read)
    [[ $2 =~ ^([A-Za-z0-9_-]+)=([0-9]+)$ ]] || { echo "vm-run: bad --throttle-read $2" >&2; exit 125; }
    throttle_read[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    shift 2
    ;;
  --virtio) virtio+=("$2"); shift 2 ;;
  --env) envs+=("$2"); shift 2 ;;
  --timeout) timeout=$2; shift 2 ;;
  --) shift; break ;;
  *) echo "vm-run: unknown option $1" >&2; exit 125 ;;
  esac
done
[[ -n $run && -n $kernel && $# -gt 0 ]] || { echo "vm-run: --run, --kernel and a command are required" >&2; exit 125; }
[[ -f $kernel/vmlinuz && -f $kernel/initrd.img ]] || { echo "vm-run: no kernel in $kernel" >&2; exit 125; }

rm -rf "$run"
mkdir -p "$run/guest/requests"
run=$(cd "$run" && pwd)
share=$run/guest

# A unix socket path must fit in 108 bytes.
source "$(dirname "${BASH_SOURCE[0]}")/qemu-lib.sh"
qemu_sockets "$run" vm-run
monitor=$sockdir/monitor.sock


{
  echo "set -e"
  for e in "${envs[@]}"; do
    printf 'export %q\n' "$e"
  done
  printf 'cd %q\n' "$PWD"
  printf 'exec'
  printf ' %q' "$@"
  echo
} >"$share/command.sh"

# KVM only where it can run a stock kernel: the kvm_pvm flavour runs only
# specially built guests and hangs in a stock kernel's decompressor.
accel=(-accel tcg)
if [[ -w /dev/kvm && ! -d /sys/module/kvm_pvm ]]; then
  accel=(-accel kvm -cpu host)
fi
[[ -n ${STICKWRIGHT_VM_ACCEL:-} ]] && accel=(-accel "$STICKWRIGHT_VM_ACCEL")

# qemu reads a comma in an option's value as a doubled comma. The USB
# controller has as many ports as it can, for scenarios with many sticks.
args=(-nodefaults -no-user-config -no-reboot -display none "${accel[@]}" -smp 1 -m 1024
  -kernel "$kernel/vmlinuz" -initrd "$kernel/initrd.img"
  -append "console=ttyS0 panic=-1 loglevel=4"
  -chardev "file,id=console,path=${run//,/,,}/console.log" -serial chardev:console
  -chardev "socket,id=qmp,path=${monitor//,/,,},server=on,wait=off" -mon "chardev=qmp,mode=control"
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
  -virtfs "local,path=${share//,/,,},mount_tag=results,security_model=none,multidevs=remap"
  -device "qemu-xhci,id=xhci,p2=15,p3=15")
# usb_stick IMG,SERIAL[,removable][,readonly]: sets drive, device and serial
# for one stick; the device's options are kept for device_add.
usb_stick() {
  local stick=$1 img rem=off ro=off
  # Read from the right: the image's path may hold commas.
  while [[ $stick =~ ,(removable|readonly)$ ]]; do
    if [[ ${BASH_REMATCH[1]} == removable ]]; then rem=on; else ro=on; fi
    stick=${stick%,*}
  done
  img=${stick%,*} serial=${stick##*,}
  [[ (-f $img || -S $img) && $serial =~ ^[A-Za-z0-9_-]+$ ]] || { echo "vm-run: bad stick $1" >&2; exit 125; }
  local file="file=${img//,/,,}"
  [[ -S $img ]] && file="file.driver=nbd,file.server.type=unix,file.server.path=${img//,/,,}"
  drive="if=none,id=drive-$serial,format=raw,readonly=$ro,$file"
  if [[ -n ${throttle[$serial]:-} ]]; then
    drive+=",throttling.bps-write=${throttle[$serial]}"
  fi
  if [[ -n ${throttle_read[$serial]:-} ]]; then
    drive+=",throttling.bps-read=${throttle_read[$serial]}"
  fi
  device="usb-storage,bus=xhci.0,drive=drive-$serial,id=usb-$serial,serial=$serial,removable=$rem"
}
declare -A spare_device=() spare_drive=()
for stick in "${usb[@]}"; do
  usb_stick "$stick"
  args+=(-drive "$drive" -device "$device")
done
for stick in "${spare[@]}"; do
  usb_stick "$stick"
  args+=(-drive "$drive")
  spare_device[$serial]=$device
  spare_drive[$serial]=$drive
done
for img in "${virtio[@]}"; do
  [[ -f $img ]] || { echo "vm-run: no image $img" >&2; exit 125; }
  args+=(-drive "if=virtio,format=raw,file=${img//,/,,}")
done

# qmp_command JSON: runs one command through the QMP monitor; fails when
# qemu answers with an error.
qmp_command() {
  local reply
  reply=$(printf '{"execute":"qmp_capabilities"}\n%s\n' "$1" |
    socat -t 2 - "UNIX-CONNECT:$monitor" 2>&1) || true
  echo "$reply" >>"$run/monitor.log"
  [[ $(grep -c '"return"' <<<"$reply") -ge 2 ]]
}

start=$SECONDS
timeout --kill-after=10 "$timeout" qemu-system-x86_64 "${args[@]}" >"$run/qemu.log" 2>&1 &
qemu=$!

# device_add_json DEVICE_OPTIONS: the QMP device_add command for a device
# given as qemu's "driver,key=value,..." text.
device_add_json() {
  local field json='{"execute":"device_add","arguments":{' sep=''
  IFS=, read -ra fields <<<"$1"
  json+="\"driver\":\"${fields[0]}\""
  for field in "${fields[@]:1}"; do
    json+=",\"${field%%=*}\":\"${field#*=}\""
  done
  echo "$json}}"
}

while kill -0 "$qemu" 2>/dev/null; do
  for req in "$share"/requests/unplug.* "$share"/requests/plug.*; do
    [[ -f $req && $req != *.done && $req != *.failed ]] || continue
    name=${req##*/} serial=${req##*/*plug.}
    if [[ ! $serial =~ ^[A-Za-z0-9_-]+$ ]]; then
      mv "$req" "$req.failed"
      continue
    fi
    if [[ $name == unplug.* ]]; then
      echo "vm-run: removing stick $serial at $((SECONDS - start)) s" >>"$run/monitor.log"
      command="{\"execute\":\"device_del\",\"arguments\":{\"id\":\"usb-$serial\"}}"
    elif [[ -n ${spare_device[$serial]:-} ]]; then
      echo "vm-run: plugging stick $serial in at $((SECONDS - start)) s" >>"$run/monitor.log"
      # Pulling a stick takes its drive away too: a stick plugged in again
      # gets it back first (refused, harmlessly, while it is still there).
      qmp_command "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"drive_add 0 ${spare_drive[$serial]}\"}}" || true
      command=$(device_add_json "${spare_device[$serial]}")
    else
      mv "$req" "$req.failed"
      continue
    fi
    if qmp_command "$command"; then
      mv "$req" "$req.done"
    else
      mv "$req" "$req.failed"
    fi
  done
  sleep 0.2
done
status=0
wait "$qemu" || status=$?
qemu=''
trap - EXIT TERM INT
qemu_cleanup

elapsed=$((SECONDS - start))
code=125
if [[ -f $share/exit-code ]]; then
  code=$(<"$share/exit-code")
fi
if [[ $status -eq 124 || $status -eq 137 ]]; then
  echo "vm-run: the guest did not end within $timeout s" >&2
  code=125
elif [[ $status -ne 0 ]]; then
  echo "vm-run: qemu failed with exit code $status" >&2
  code=125
fi
echo "vm-run: guest ran $elapsed s, command exit code $code" >&2
if [[ $code -ne 0 ]]; then
  for f in qemu.log monitor.log guest/guest.log guest/output.log console.log; do
    [[ -s $run/$f ]] || continue
    echo "----- $f" >&2
    tail -n 200 "$run/$f" >&2
  done
else
  cat "$share/output.log"
fi
exit "$code"
