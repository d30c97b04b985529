#!/bin/bash
# Builds the board image build/image/{disk.img,vmlinuz,initrd.img}: an i386
# Debian 12 root with the kernel, systemd and the acceptance tools, our
# packages installed by apt from build/debs/ (written by scripts/package.sh),
# the acceptance suite under /usr/lib/velmar-acceptance and a serial console.
# The debootstrap root and its downloads are cached below
# /var/cache/velmar-bsp/image (VELMAR_CACHE moves it), keyed by the package
# list and debian/control, so a fresh clone on the same machine reuses them.
#   scripts/image.sh
#   scripts/image.sh --upgrade-from VERSION
# --upgrade-from: the board of the upgrade acceptance instead, in
# build/upgrade/from-VERSION/image/: release VERSION's packages installed
# from its signed repository build/upgrade/from-VERSION/repo/ (written by
# scripts/upgrade-acceptance.sh), whose source and key the board keeps.
set -euo pipefail
. "$(dirname "$0")/usage.sh"
from=""
case ${1:-} in
"") ;;
--upgrade-from)
  [ $# -ge 2 ] || usage_error "--upgrade-from needs a release"
  from=$2
  shift
  ;;
*) usage "$1" ;;
esac
[ $# -le 1 ] || usage "$2"
cd "$(dirname "$0")/.."
top=$PWD
scripts/install-deps.sh image

mirror=${VELMAR_MIRROR:-http://deb.debian.org/debian}
cache=${VELMAR_CACHE:-/var/cache/velmar-bsp}/image
out=$top/build/image
debs=$top/build/debs
if [ -n "$from" ]; then
  out=$top/build/upgrade/from-$from/image
  debs=$top/build/upgrade/from-$from/repo
fi
size=${VELMAR_IMAGE_SIZE:-2G}

# What the board image carries beside our packages: the kernel and the
# service manager; python3-evdev and evemu-tools drive uinput devices; strace
# and procps serve the figures; the compiler, CMake and pkgconf build a small
# program against the installed -dev package; i2c-tools, which gy65-tools
# depends on, gives the I2C devices to the group i2c; Debian's
# prometheus-node-exporter, which gy65-tools suggests, serves
# gy65-textfile.timer's readings as its package starts it, and acl shows
# that its folder gives the service's user no right (our packages are
# installed from build/debs/ alone, without recommends).
packages="linux-image-686 systemd systemd-sysv udev dbus kmod procps iproute2
  less python3 python3-evdev evemu-tools strace i2c-tools prometheus-node-exporter acl
  g++ make cmake pkgconf"

key=$({ echo "$packages"; cat debian/control 2>/dev/null || true; } | sha256sum | cut -c1-16)
base=$cache/root-$key

# The base root, built once per key: a partial one is never taken for done.
# Other clones on this machine share the cache: one builds, the others wait.
mkdir -p "$cache/archives"
exec 9> "$cache/lock"
flock 9
if [ ! -e "$base/.complete" ]; then
  rm -rf "$base" "$base.tmp"
  debootstrap --arch=i386 --variant=minbase --cache-dir="$cache/archives" \
    --include="$(xargs <<< "$packages" | tr ' ' ,)" bookworm "$base.tmp" "$mirror"
  chroot "$base.tmp" apt-get clean
  mv "$base.tmp" "$base"
  touch "$base/.complete"
  # Beside this one, the two newest roots of other keys stay, for clones of
  # other revisions. The names are root-HEX, safe for ls.
  # shellcheck disable=SC2010
  ls -dt "$cache"/root-* | grep -v '\.tmp$' | tail -n +4 | xargs -r rm -rf
fi
rm -rf "$out"
mkdir -p "$out"
root=$out/root
cp -a "$base" "$root"
rm -f "$root/.complete"
# The kernel's GPIO simulator for the acceptance, built for the root's own
# kernel (cached): never part of our packages.
gpio_sim=$out/gpio-sim.ko
scripts/gpio-sim.sh "$base" "$gpio_sim"
flock -u 9

unmount_all() {
  for m in proc mnt/debs srv/velmar/repo; do
    mountpoint -q "$root/$m" 2>/dev/null && umount -l "$root/$m"
  done
  return 0
}
trap unmount_all EXIT

names=""
# install_ours INDEX: every package of the Packages index INDEX (but debug
# symbols) from the sources in sources.list.d alone, which the caller has
# put there and mounted: their dependencies are in the base root already.
install_ours() {
  mount -t proc proc "$root/proc"
  mv "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.off"
  chroot "$root" apt-get update
  names=$(sed -n 's/^Package: //p' "$1" | grep -v -- '-dbgsym$' | sort -u | tr '\n' ' ')
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive chroot "$root" apt-get install -y --no-install-recommends $names
  mv "$root/etc/apt/sources.list.off" "$root/etc/apt/sources.list"
  chroot "$root" apt-get clean
  rm -rf "$root/var/lib/apt/lists/"*
  unmount_all
}
if [ -n "$from" ]; then
  # As a board of the fleet: the repository's key in /etc/apt/keyrings and
  # a source that names it, which the board keeps; the repository is
  # checked against it. It lies at /srv/velmar/repo, where the upgrade
  # acceptance serves the next one.
  [ -e "$debs/bookworm/dists" ] || { echo "image: no bookworm repository in $debs" >&2; exit 1; }
  mkdir -p "$root/srv/velmar/repo" "$root/etc/apt/keyrings"
  mount --bind "$debs" "$root/srv/velmar/repo"
  cp "$debs/velmar-archive-keyring.pgp" "$root/etc/apt/keyrings/velmar.pgp"
  printf '%s\n' 'Types: deb' 'URIs: file:/srv/velmar/repo/bookworm' 'Suites: bookworm' 'Components: main' \
    'Signed-By: /etc/apt/keyrings/velmar.pgp' > "$root/etc/apt/sources.list.d/velmar.sources"
  install_ours "$debs/bookworm/dists/bookworm/main/binary-i386/Packages"
elif [ -e "$debs/Packages" ]; then
  mkdir -p "$root/mnt/debs"
  mount --bind "$debs" "$root/mnt/debs"
  echo "deb [trusted=yes] file:/mnt/debs ./" > "$root/etc/apt/sources.list.d/velmar.list"
  install_ours "$debs/Packages"
  rm "$root/etc/apt/sources.list.d/velmar.list"
  rmdir "$root/mnt/debs"
else
  echo "image: $debs/Packages missing (run scripts/package.sh): image without our packages" >&2
fi

# The board's own settings.
echo velmar > "$root/etc/hostname"
printf '127.0.0.1 localhost\n127.0.1.1 velmar\n' > "$root/etc/hosts"
printf '/dev/vda / ext4 rw,errors=remount-ro 0 1\n' > "$root/etc/fstab"
ln -sf /usr/share/zoneinfo/Etc/UTC "$root/etc/localtime"
# The serial console is the operator's terminal under QEMU. Root logs in
# there with the password whose crypt(3) hash VELMAR_ROOT_PASSWORD_HASH
# gives (e.g. from `openssl passwd -6`); without it root stays locked, as
# debootstrap leaves it, and the board has no login at all. No network login
# exists.
if [ -n "${VELMAR_ROOT_PASSWORD_HASH:-}" ]; then
  printf 'root:%s\n' "$VELMAR_ROOT_PASSWORD_HASH" | chroot "$root" chpasswd -e
else
  echo "image: root is locked; set VELMAR_ROOT_PASSWORD_HASH to log in on the console" >&2
fi

# The board's hardware watchdog, fed by systemd: the drop-in that
# pulsekeeper's package gives as an example, where systemd reads it.
watchdog=$root/usr/share/doc/pulsekeeper/examples/hardware-watchdog.conf
if [ -e "$watchdog" ]; then
  mkdir -p "$root/etc/systemd/system.conf.d"
  cp "$watchdog" "$root/etc/systemd/system.conf.d/"
fi

# A marker of pulsekeeper's planted by another user before boot, for the
# acceptance: boot clears /tmp before the service starts. A copy in the
# suite's folder shows the scenario that it was there.
printf planted > "$root/tmp/pulsekeeper.tmp"
chown 65534:65534 "$root/tmp/pulsekeeper.tmp"

# A chip watcher configured and enabled before boot as shieldwatch(8) says,
# for the acceptance (29-shieldwatch-chip-plugged): with the bridge away
# from boot it neither starts nor logs; plugged later, it runs. Only a boot
# for the acceptance runs it.
if [ -z "$from" ]; then
  mkdir -p "$root/etc/systemd/system/shieldwatch-chip@plug.service.d" "$root/etc/shieldwatch"
  printf '%s\n' '[Unit]' 'ConditionKernelCommandLine=velmar.acceptance' '[Service]' \
    'Environment=SHIELD_RESET_CHIP=cp2112_gpio SHIELD_RESET_INPUT=3 SHIELD_RESET_OUTPUT=2' \
    > "$root/etc/systemd/system/shieldwatch-chip@plug.service.d/acceptance.conf"
  printf '#!/bin/sh\necho run >> /run/shieldwatch-chip-plug.runs\n' > "$root/etc/shieldwatch/plug-reset"
  chmod 0755 "$root/etc/shieldwatch/plug-reset"
  chroot "$root" systemctl enable shieldwatch-chip@plug.service
else
  # The board's own GPIO, which the upgrade's sysfs watcher uses, is an
  # emulated bridge there from boot on.
  install -m 0644 acceptance/upgrade/velmar-board-gpio.service "$root/etc/systemd/system/"
  chroot "$root" systemctl enable velmar-board-gpio.service
fi

# The acceptance suite and the unit that runs it when the kernel's command
# line asks for it (scripts/boot.sh --acceptance).
mkdir -p "$root/usr/lib/velmar-acceptance"
cp -a acceptance/. "$root/usr/lib/velmar-acceptance/"
mv "$gpio_sim" "$root/usr/lib/velmar-acceptance/gpio-sim/"
printf '%s' "$names" > "$root/usr/lib/velmar-acceptance/packages"
cp -a "$root/tmp/pulsekeeper.tmp" "$root/usr/lib/velmar-acceptance/planted-marker"
install -m 0644 acceptance/velmar-acceptance.service "$root/etc/systemd/system/"
ln -sf ../velmar-acceptance.service "$root/etc/systemd/system/multi-user.target.wants/velmar-acceptance.service"
# The watchdog acceptance's step of each boot (scripts/boot.sh --watchdog).
install -m 0644 acceptance/watchdog/velmar-acceptance-watchdog.service "$root/etc/systemd/system/"
ln -sf ../velmar-acceptance-watchdog.service \
  "$root/etc/systemd/system/multi-user.target.wants/velmar-acceptance-watchdog.service"

cp -L "$root/vmlinuz" "$out/vmlinuz"
cp -L "$root/initrd.img" "$out/initrd.img"
mke2fs -q -t ext4 -L velmar -d "$root" "$out/disk.img" "$size"
rm -rf "$root"
echo "image: $out/disk.img ($(du -h --apparent-size "$out/disk.img" | cut -f1), sparse $(du -h "$out/disk.img" | cut -f1))"
