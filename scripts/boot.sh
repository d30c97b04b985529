#!/bin/bash
# Boots the board image of scripts/image.sh in QEMU with its own kernel and
# initrd, the console on the serial line.
#   scripts/boot.sh                 an operator's session on this terminal
#                                   (root logs in on the console with the password
#                                   given to scripts/image.sh; leave with Ctrl-A X)
#   scripts/boot.sh --acceptance    runs the acceptance suite on a throwaway
#                                   copy of the disk and powers off; fails
#                                   unless the suite's summary reports no failure
# KVM where it can run a stock kernel, multi-threaded TCG otherwise.
set -euo pipefail
. "$(dirname "$0")/usage.sh"
cd "$(dirname "$0")/.."
image=build/image
results=build/acceptance
case "${1:-}" in
"") mode=interactive ;;
--acceptance) mode=acceptance ;;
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
args=(-machine pc,i8042=off "${accel[@]}" -cpu n270 -smp 2 -m 1024
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
  -drive "file=$image/disk.img,if=virtio,format=raw"
  -nic none -no-reboot)

if [ "$mode" = interactive ]; then
  exec qemu-system-i386 "${args[@]}" -nographic -append "$cmdline"
fi

rm -rf "$results"
mkdir -p "$results"
echo "boot: acceptance run, console in $results/console.log"
status=0
timeout -k 10 "${VELMAR_BOOT_TIMEOUT:-1500}" qemu-system-i386 "${args[@]}" -snapshot \
  -display none -monitor none -serial "file:$results/console.log" \
  -virtfs "local,path=$results,mount_tag=results,security_model=none" \
  -append "$cmdline velmar.acceptance" || status=$?
[ "$status" -eq 0 ] || echo "boot: QEMU ended with status $status" >&2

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
echo "acceptance: $summary"
[[ "$summary" =~ ^[1-9][0-9]*\ passed,\ 0\ failed$ ]]
