#!/bin/bash
# Boots the board image of scripts/image.sh in QEMU with its own kernel and
# initrd, the console on the serial line.
#   scripts/boot.sh                 an operator's session on this terminal
#                                   (root logs in on the console with the password
#                                   given to scripts/image.sh; leave with Ctrl-A X)
#   scripts/boot.sh --acceptance    runs the acceptance suite on a throwaway
#                                   copy of the disk and powers off; fails
#                                   unless the suite's summary reports no failure
#   scripts/boot.sh --watchdog      the same for the watchdog acceptance, a
#                                   sequence of boots that resets link
#                                   (results in build/acceptance-watchdog)
#   scripts/boot.sh --upgrade-from VERSION
#                                   the same for the upgrade acceptance: the board of
#                                   scripts/image.sh --upgrade-from VERSION, with
#                                   build/upgrade/share served read-only at /srv/velmar
#                                   and reboots kept within the run; results in
#                                   build/upgrade/from-VERSION/acceptance
# VELMAR_SCENARIOS=NAME,NAME (file names without .sh) runs only those
# scenarios of the suite, for trying a few; all by default.
# KVM where it can run a stock kernel, multi-threaded TCG otherwise.
set -euo pipefail
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
image=build/image
results=build/acceptance
suite=velmar.acceptance
# A run ends with the board's power-off or a reset; the upgrade's reboots
# and the watchdog's resets stay within it, as the snapshot's writes live
# as long as QEMU.
mode_args=(-no-reboot)
case "${1:-}" in
"") mode=interactive ;;
--acceptance) mode=acceptance ;;
--watchdog)
  mode=watchdog
  results=build/acceptance-watchdog
  # One CPU: multi-threaded TCG once left a CPU looping for good at a jump
  # label that the other had just patched (a module loading at boot), and
  # this mode boots four times; none of its steps needs a second CPU.
  cpus=1
  ;;
--upgrade-from)
  [ $# -ge 2 ] || usage_error "--upgrade-from needs a release"
  mode=acceptance
  image=build/upgrade/from-$2/image
  results=build/upgrade/from-$2/acceptance
  suite=velmar.acceptance=upgrade
  mode_args=(-virtfs "local,path=build/upgrade/share,mount_tag=velmar,security_model=none,readonly=on")
  shift
  ;;
*) usage "$1" ;;
esac
[ $# -le 1 ] || usage "$2"
scripts/install-deps.sh image

for f in disk.img vmlinuz initrd.img; do
  [ -e "$image/$f" ] || { echo "boot: $image/$f missing: run scripts/image.sh" >&2; exit 1; }
done

# This machine's /dev/kvm may be the paravirtual kvm_pvm variant, which
# cannot run a stock kernel: the guest dies in the decompressor or crawls.
if [ -w /dev/kvm ] && [ ! -e /sys/module/kvm_pvm ] && [ "${VELMAR_ACCEL:-}" != tcg ]; then
  accel=(-accel kvm)
else
  accel=(-accel tcg,thread=multi)
fi

# i8042=off and no pcspkr leave the ACPI power button as event0, so that the
# first device added afterwards is /dev/input/event1, longpressd's device.
cmdline="root=/dev/vda rw console=ttyS0,115200 modprobe.blacklist=pcspkr"
# n270: an Intel 32-bit model; the default AMD one makes the 686 kernel complain.
# The board's hardware watchdog is an i6300ESB; a reset ends QEMU
# (-no-reboot), but for the watchdog and upgrade runs, which live through
# resets and reboots.
args=(-machine pc,i8042=off "${accel[@]}" -cpu n270 -smp "${cpus:-2}" -m 1024
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
  -drive "file=$image/disk.img,if=virtio,format=raw"
  -device i6300esb -nic none)

if [ "$mode" = interactive ]; then
  exec qemu-system-i386 "${args[@]}" "${mode_args[@]}" -nographic -append "$cmdline"
fi

rm -rf "$results"
mkdir -p "$results"
echo "boot: $mode run, console in $results/console.log"
limit=${VELMAR_BOOT_TIMEOUT:-1500}
if [ "$mode" = watchdog ]; then
  # Each reset boots the board again, and a panic leaves the kernel down
  # (panic=0) for the watchdog to reset. QEMU's events, time-stamped by the
  # host's clock, reach the shared folder through QMP; QEMU waits for the
  # logger before it starts the board.
  qmp=$(mktemp -d)
  acceptance/tools/qmp-events.py "$qmp/socket" "$results/qmp-events" &
  logger=$!
  mode_args=(-action watchdog=reset -qmp "unix:$qmp/socket,server=on,wait=on")
  suite="velmar.watchdog panic=0"
  limit=${VELMAR_BOOT_TIMEOUT:-600}
fi
status=0
timeout -k 10 "$limit" qemu-system-i386 "${args[@]}" "${mode_args[@]}" -snapshot \
  -display none -monitor none -serial "file:$results/console.log" \
  -virtfs "local,path=$results,mount_tag=results,security_model=none" \
  -append "$cmdline $suite${VELMAR_SCENARIOS:+ velmar.scenarios=$VELMAR_SCENARIOS}" || status=$?
[ "$status" -eq 0 ] || echo "boot: QEMU ended with status $status" >&2
if [ "$mode" = watchdog ]; then
  wait "$logger" || echo "boot: the QMP event logger failed" >&2
  rm -rf "$qmp"
fi

[ -s "$results/results" ] && cat "$results/results"
if [ -s "$results/figures" ]; then
  echo "figures:"
  awk -F '\t' '{ printf "  %-14s %-36s %s %s\n", $1, $2, $3, $4 }' "$results/figures"
fi
for log in "$results"/*/log; do
  [ -e "$log" ] || continue
  name=$(basename "$(dirname "$log")")
  grep -q "^FAIL $name " "$results/results" || continue
  echo "--- $name:"
  cat "$log"
done
if [ ! -s "$results/summary" ]; then
  echo "boot: the acceptance suite left no summary" >&2
  exit 1
fi
summary=$(cat "$results/summary")
echo "$([ "$mode" = watchdog ] && echo "watchdog ")acceptance: $summary"
[[ "$summary" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]
