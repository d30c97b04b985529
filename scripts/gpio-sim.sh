#!/bin/bash
# Builds the kernel's GPIO simulator (gpio-sim) as an out-of-tree module for
# the kernel of the board image's root, for the acceptance alone: Debian's
# 686 kernel does not carry it. The module is made from drivers/gpio/gpio-sim.c
# and kernel/irq/irq_sim.c of linux-source-6.1 at the Debian version of the
# root's kernel, built against that kernel's linux-headers package in a
# throwaway copy of the root, so that compiler and headers are the kernel's
# own. Cached below /var/cache/velmar-bsp/gpio-sim (VELMAR_CACHE moves it),
# keyed by the kernel's version and this script.
#   scripts/gpio-sim.sh ROOT OUT.ko
# ROOT is the image's base root (scripts/image.sh); OUT.ko gets the module.
set -euo pipefail
. "$(dirname "$0")/usage.sh"
case ${1:-} in -*) usage "$1" ;; esac
[ $# -le 2 ] || usage "$3"
[ $# -eq 2 ] || usage_error "expected ROOT and OUT.ko"
root=$1
out=$2

# The kernel the image boots: one in the root, pinned to its Debian version.
# shellcheck disable=SC2012
kver=$(ls "$root/lib/modules" | head -n 1)
[ -n "$kver" ] && [ "$(ls "$root/lib/modules" | wc -l)" -eq 1 ] || {
  echo "gpio-sim: expected one kernel in $root/lib/modules" >&2
  exit 1
}
debver=$(chroot "$root" dpkg-query -W -f '${Version}' "linux-image-$kver")
key=$({ echo "$kver $debver"; cat "$usage_file"; } | sha256sum | cut -c1-16)
cache=${VELMAR_CACHE:-/var/cache/velmar-bsp}/gpio-sim
ko=$cache/$kver-$key/gpio-sim.ko

mkdir -p "$cache"
exec 8> "$cache/lock"
flock 8
if [ ! -e "$ko" ]; then
  start=$(date +%s)
  work=$(mktemp -d "$cache/build.XXXXXX")
  kroot=$work/root
  cleanup() {
    mountpoint -q "$kroot/proc" 2>/dev/null && umount -l "$kroot/proc"
    rm -rf "$work"
  }
  trap cleanup EXIT
  cp -a "$root" "$kroot"
  cp -L /etc/resolv.conf "$kroot/etc/resolv.conf"
  mount -t proc proc "$kroot/proc"
  chroot "$kroot" apt-get update -q
  DEBIAN_FRONTEND=noninteractive chroot "$kroot" apt-get install -y -q --no-install-recommends \
    "linux-headers-$kver=$debver" make
  chroot "$kroot" sh -c "cd /tmp && apt-get download -q linux-source-6.1=$debver"
  src=$kroot/tmp/src
  mkdir -p "$src"
  dpkg-deb --fsys-tarfile "$kroot"/tmp/linux-source-6.1_*.deb |
    tar -xO ./usr/src/linux-source-6.1.tar.xz |
    tar -xJ -C "$src" --strip-components=3 linux-source-6.1/drivers/gpio/gpio-sim.c \
      linux-source-6.1/drivers/gpio/gpiolib.h linux-source-6.1/kernel/irq/irq_sim.c
  # One module named gpio-sim of two objects, so the driver's source gets
  # another name. irq_sim calls irq_to_desc(), which 6.1 exports to no
  # module; generic_handle_irq() looks the descriptor up and runs the same
  # handler (handle_simple_irq, which irq_sim's mapping sets).
  mv "$src/gpio-sim.c" "$src/gpio-sim-chip.c"
  sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$src/irq_sim.c"
  if grep -q irq_to_desc "$src/irq_sim.c"; then
    echo "gpio-sim: irq_sim.c of $debver still calls irq_to_desc" >&2
    exit 1
  fi
  printf '%s\n' 'obj-m := gpio-sim.o' 'gpio-sim-y := gpio-sim-chip.o irq_sim.o' > "$src/Kbuild"
  made=$(date +%s)
  chroot "$kroot" make -C "/usr/src/linux-headers-$kver" M=/tmp/src -j8 modules
  made=$(($(date +%s) - made))
  # The acceptance needs no debugging symbols.
  chroot "$kroot" strip --strip-debug /tmp/src/gpio-sim.ko
  mkdir -p "$(dirname "$ko")"
  cp "$src/gpio-sim.ko" "$ko.tmp"
  mv "$ko.tmp" "$ko"
  echo "gpio-sim: built for $kver ($debver) in $(($(date +%s) - start)) s, of which make $made s"
  # Only the newest three builds stay. The names are KVER-HEX, safe for ls.
  # shellcheck disable=SC2010
  ls -dt "$cache"/*-*/ | tail -n +4 | xargs -r rm -rf
fi
flock -u 8
cp "$ko" "$out"
