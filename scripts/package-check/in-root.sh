#!/bin/sh
# The install check inside a fresh Debian 12 minbase root, run by
# scripts/package-check.sh with the local repository bound at /srv/debs, the
# source at /srv/src and our package names as arguments. Fails at the first
# thing that is wrong.
#   scripts/package-check/in-root.sh PACKAGE...
set -eu
. "$(dirname "$0")/../usage.sh"
for arg; do
  case $arg in -*) usage "$arg" ;; esac
done
pkgs=$*
fail() { echo "package-check: $*" >&2; exit 1; }
. /srv/src/scripts/package-check/local-repo.sh

# Every path of the root except what apt and dpkg keep for themselves, /run,
# which the system makes anew at each boot, and the folders bound in.
snapshot() {
  find / -xdev \( -path /proc -o -path /dev -o -path /run -o -path /srv -o -path /tmp/check \
    -o -path /var/cache/apt -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/log \) \
    -prune -o -print | sort
}
installed() { dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" {print $2}' | sort; }

# Our packages come in with only what they depend on; each of their
# programs and libraries finds every library it needs. Recommended packages
# (i2c-tools for gy65-tools) are left out, as the board image leaves them:
# they are another's, with their own leftovers on purge.
install_ours() {
  installed > /tmp/check/before-pkgs
  # shellcheck disable=SC2086
  apt_get install --no-install-recommends $pkgs > /tmp/check/install.log ||
    { cat /tmp/check/install.log; fail "install failed"; }
  installed > /tmp/check/after-pkgs
  extra=$(comm -13 /tmp/check/before-pkgs /tmp/check/after-pkgs | grep -vxF "$(printf '%s\n' $pkgs)" || true)
  echo "pulled in besides ours: ${extra:-nothing}"
  for pkg in $pkgs; do
    dpkg -L "$pkg" | while read -r f; do
      if [ -f "$f" ] && [ "$(head -c 4 "$f" | tail -c 3)" = ELF ]; then
        ! ldd "$f" | grep 'not found' || fail "$f: a library is missing"
      fi
    done
  done
  gy65-read --help > /dev/null || fail "gy65-read --help failed"
  check_python
}

# The Python module where Debian's python3 finds it, with its stubs, and
# importing through the installed libraries.
check_python() {
  dir=/usr/lib/python3/dist-packages/orvek
  for f in __init__.py baro.pyi py.typed; do
    [ -f "$dir/$f" ] || fail "python3-orvek-baro lacks $dir/$f"
  done
  suffix=$(python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  [ -f "$dir/baro$suffix" ] || fail "no $dir/baro$suffix for this python3"
  # -B: no bytecode that purging would have to remove.
  python3 -B -c 'import orvek.baro, sys; sys.exit(orvek.baro.__file__ != sys.argv[1])' "$dir/baro$suffix" ||
    fail "python3 does not import orvek.baro from $dir"
}

# Purging ours (and what came with them) leaves the root as it was.
purge_ours() {
  # shellcheck disable=SC2086
  apt_get purge --autoremove $pkgs > /tmp/check/purge.log || { cat /tmp/check/purge.log; fail "purge failed"; }
  snapshot > /tmp/check/after-purge
  if ! diff /tmp/check/before-install /tmp/check/after-purge; then
    fail "purge left the changes above"
  fi
  for pkg in $pkgs; do
    ! dpkg-query -W -f '${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^[^un]' ||
      fail "$pkg is still known to dpkg after purge"
  done
}

# Enabled: linked into the wants of the unit that starts it (pulsekeeper
# multi-user.target, longpressd its device's unit).
enabled() { [ -n "$(find /etc/systemd/system -path '*.wants/*' -name "$1" -type l)" ]; }

mkdir -p /tmp/check

echo "== minbase root"
snapshot > /tmp/check/before-install
install_ours
for unit in pulsekeeper.service longpressd.service; do
  enabled "$unit" || fail "$unit is not enabled after install"
done
[ -z "$(find /etc/systemd/system -name 'shieldwatch*')" ] || fail "a shieldwatch unit was enabled"
[ -f /usr/lib/tmpfiles.d/pulsekeeper.conf ] || fail "no tmpfiles.d entry for the marker"
echo "installed sizes (KiB):"
# shellcheck disable=SC2086
dpkg-query -W -f '  ${Package} ${Installed-Size}\n' $pkgs
purge_ours

echo "== minbase root with systemd"
apt_get install --no-install-recommends systemd > /dev/null
snapshot > /tmp/check/before-install
install_ours
[ "$(stat -c '%U %a' /tmp/pulsekeeper.tmp)" = "root 644" ] || fail "the marker is not root's with mode 644"
for unit in /lib/systemd/system/pulsekeeper.service /lib/systemd/system/longpressd.service \
            /lib/systemd/system/shieldwatch@.service /lib/systemd/system/shieldwatch-chip@.service; do
  out=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -v 'configure_velmar' || true)
  [ -z "$out" ] || { echo "$out"; fail "$unit does not verify"; }
done
# An administrator's disable survives an upgrade of the package.
systemctl disable pulsekeeper.service 2> /dev/null
apt_get install --reinstall pulsekeeper longpressd > /dev/null
! enabled pulsekeeper.service || fail "reinstalling pulsekeeper enabled it again"
enabled longpressd.service || fail "reinstalling longpressd disabled it"
purge_ours
[ -z "$(find /etc/systemd /var/lib/systemd -name 'pulsekeeper*' -o -name 'longpressd*' -o -name 'shieldwatch*')" ] ||
  fail "links or deb-systemd-helper state of our units are left"
echo "package-check: all checks passed"
