#!/usr/bin/env bash
# firmware-boot.sh [options]: starts disk images in qemu's own firmware, as a
# computer starts a stick, and watches the serial console and the screen.
#
#   --run DIR               the run's folder, emptied first (required): it
#                           holds serial.log, screen.txt, firmware.log (SeaBIOS's
#                           debug output), qemu.log
#   --firmware bios|uefi    SeaBIOS on the i440FX machine, or OVMF on Q35
#                           (OVMF_CODE.fd read-only, a fresh copy of OVMF_VARS.fd)
#   --disk IMG,BUS[,boot]   a disk image on BUS (usb: a mass-storage stick on
#                           an xHCI controller; ide: an IDE disk, BIOS only),
#                           in the order given; the one marked boot comes first
#                           in the firmware's boot order. Images are opened
#                           with snapshot=on: nothing reaches them
#   --timeout SECONDS       how long the firmware has (default 60)
#   --serial TEXT           TEXT must appear on the serial console (COM1)
#   --exit-code N           qemu must end by itself with status N (the stand-in
#                           /bootmgr leaves through isa-debug-exit: 2 * code + 1;
#                           OVMF's halt powers off: 0)
#   --screen TEXT           TEXT must appear in the VGA text screen (read from
#                           0xB8000 over QMP) while the machine still runs
#   --not-serial TEXT       TEXT must never appear on the serial console
#
# Prints one line with the time from qemu's start to what was awaited; exits
# 0 when every expectation held, 1 otherwise (with the logs).
set -euo pipefail

run='' firmware='' timeout=60 want_serial='' want_exit='' want_screen=''
disks=() refused=()
while [[ $# -gt 0 ]]; do
  case $1 in
  --run) run=$2; shift 2 ;;
  --firmware) firmware=$2; shift 2 ;;
  --disk) disks+=("$2"); shift 2 ;;
  --timeout) timeout=$2; shift 2 ;;
  --serial) want_serial=$2; shift 2 ;;
  --exit-code) want_exit=$2; shift 2 ;;
  --screen) want_screen=$2; shift 2 ;;
  --not-serial) refused+=("$2"); shift 2 ;;
  *) echo "firmware-boot: unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -n $run && ${#disks[@]} -gt 0 && ( $firmware == bios || $firmware == uefi ) ]] ||
  { echo "firmware-boot: --run, --firmware bios|uefi and a --disk are required" >&2; exit 2; }

rm -rf "$run"
mkdir -p "$run"
run=$(cd "$run" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/qemu-lib.sh"
qemu_sockets "$run" firmware-boot
qmp=$sockdir/qmp.sock

args=(-nodefaults -no-user-config -no-reboot -display none -accel tcg -smp 1 -m 512
  -chardev "file,id=serial,path=${run//,/,,}/serial.log" -serial chardev:serial
  -chardev "socket,id=qmp,path=${qmp//,/,,},server=on,wait=off" -mon "chardev=qmp,mode=control"
  -device qemu-xhci,id=xhci)
if [[ $firmware == bios ]]; then
  args+=(-machine pc -device VGA -device isa-debug-exit,iobase=0xf4,iosize=0x04
    -chardev "file,id=firmware,path=${run//,/,,}/firmware.log" -device isa-debugcon,iobase=0x402,chardev=firmware)
else
  cp /usr/share/OVMF/OVMF_VARS.fd "$run/vars.fd"
  args+=(-machine q35
    -drive if=pflash,format=raw,readonly=on,file=/usr/share/OVMF/OVMF_CODE.fd
    -drive "if=pflash,format=raw,file=${run//,/,,}/vars.fd")
fi
n=0 ide=0
for disk in "${disks[@]}"; do
  boot=''
  if [[ $disk == *,boot ]]; then
    boot=,bootindex=0
    disk=${disk%,boot}
  fi
  img=${disk%,*} bus=${disk##*,}
  [[ -f $img ]] || { echo "firmware-boot: no image $img" >&2; exit 2; }
  args+=(-drive "if=none,id=disk$n,format=raw,snapshot=on,file=${img//,/,,}")
  case $bus in
  usb) args+=(-device "usb-storage,bus=xhci.0,drive=disk$n$boot") ;;
  ide) args+=(-device "ide-hd,bus=ide.$((ide / 2)),unit=$((ide % 2)),drive=disk$n$boot"); ide=$((ide + 1)) ;;
  *) echo "firmware-boot: unknown bus $bus" >&2; exit 2 ;;
  esac
  n=$((n + 1))
done

# The VGA text screen, 80 x 25 cells of character and attribute, as lines.
read_screen() {
  printf '{"execute":"qmp_capabilities"}\n{"execute":"pmemsave","arguments":{"val":753664,"size":4000,"filename":"%s"}}\n' \
    "$run/screen.bin" | socat -t 2 - "UNIX-CONNECT:$qmp" >/dev/null 2>&1 || return 0
  [[ -s $run/screen.bin ]] || return 0
  perl -e 'local $/; my $s = <STDIN>; my $t = join "", map { substr $_, 0, 1 } unpack "(a2)*", $s;
    $t =~ tr/\x20-\x7e/ /c; print map { (substr($t, $_ * 80, 80) =~ s/ +$//r) . "\n" } 0 .. 24' \
    <"$run/screen.bin" >"$run/screen.txt"
}


: >"$run/serial.log"
start=$EPOCHREALTIME
qemu-system-x86_64 "${args[@]}" >"$run/qemu.log" 2>&1 &
qemu=$!
seen='' status='' next_screen=0
elapsed() { awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }
while :; do
  if ! kill -0 "$qemu" 2>/dev/null; then
    status=0
    wait "$qemu" || status=$?
    qemu=''
    [[ -n $seen ]] || seen=$(elapsed)
    break
  fi
  if [[ -n $want_serial && -z $seen ]] && grep -qF -- "$want_serial" "$run/serial.log"; then
    seen=$(elapsed)
    [[ -n $want_exit ]] || break
  fi
  if [[ -n $want_screen ]] && ((${EPOCHREALTIME/./} >= next_screen)); then
    next_screen=$((${EPOCHREALTIME/./} + 500000))
    read_screen
    if [[ -f $run/screen.txt ]] && grep -qF -- "$want_screen" "$run/screen.txt"; then
      seen=$(elapsed)
      break
    fi
  fi
  if awk -v a="$start" -v b="$EPOCHREALTIME" -v t="$timeout" 'BEGIN { exit !(b - a > t) }'; then
    break
  fi
  sleep 0.1
done
[[ -z $qemu || -n $want_screen ]] || read_screen
qemu_cleanup
qemu=''
trap - EXIT

what="${want_serial:-$want_screen}"
ok=1 why=()
if [[ -n $want_serial ]] && ! grep -qF -- "$want_serial" "$run/serial.log"; then
  ok=0 why+=("\"$want_serial\" not on the serial console")
fi
if [[ -n $want_exit && $status != "$want_exit" ]]; then
  ok=0 why+=("qemu ended with status ${status:-none (still running at ${timeout} s)} instead of $want_exit")
fi
if [[ -n $want_screen ]]; then
  if [[ -n $status ]]; then
    ok=0 why+=("qemu ended by itself with status $status")
  elif ! grep -qF -- "$want_screen" "$run/screen.txt" 2>/dev/null; then
    ok=0 why+=("\"$want_screen\" not on the screen within $timeout s")
  fi
fi
for text in "${refused[@]}"; do
  if grep -qF -- "$text" "$run/serial.log"; then
    ok=0 why+=("\"$text\" on the serial console")
  fi
done
name="${run##*/} ($firmware)"
if [[ $ok -eq 1 ]]; then
  echo "firmware-boot: $name: \"$what\" after $seen s"
  exit 0
fi
echo "firmware-boot: $name: FAILED:" >&2
printf '  %s\n' "${why[@]}" >&2
for f in qemu.log serial.log screen.txt firmware.log; do
  [[ -s $run/$f ]] || continue
  echo "----- $f" >&2
  tail -n 40 "$run/$f" | cat -v >&2
done
exit 1
