#!/bin/sh
# The install check inside a fresh minbase root of the packages' suite, run
# by scripts/package-check.sh with the local repository bound at /srv/debs,
# the source at /srv/src, a folder for the account of what was checked at
# /srv/report and our package names as arguments. Fails at the first thing
# that is wrong.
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
# they are another's, with their own leftovers on purge. What ours depend on
# comes first, marked as pulled in, so that the purge of ours is compared
# with the root just before ours came: what those leave on their own purge
# is theirs (Debian 13's netbase leaves /etc/hosts).
install_ours() {
  # shellcheck disable=SC2086
  extra=$(apt_get install -s --no-install-recommends $pkgs | sed -n 's/^Inst \([^ ]*\) .*/\1/p' |
    grep -vxF "$(printf '%s\n' $pkgs)" | xargs || true)
  echo "pulled in besides ours: ${extra:-nothing}"
  if [ -n "$extra" ]; then
    # shellcheck disable=SC2086
    apt_get install --no-install-recommends $extra > /tmp/check/install.log ||
      { cat /tmp/check/install.log; fail "installing what ours depend on failed"; }
    # shellcheck disable=SC2086
    apt-mark auto $extra > /dev/null
  fi
  snapshot > /tmp/check/before-install
  installed > /tmp/check/before-pkgs
  # shellcheck disable=SC2086
  apt_get install --no-install-recommends $pkgs > /tmp/check/install.log ||
    { cat /tmp/check/install.log; fail "install failed"; }
  installed > /tmp/check/after-pkgs
  [ "$(comm -13 /tmp/check/before-pkgs /tmp/check/after-pkgs)" = "$(printf '%s\n' $pkgs | sort)" ] ||
    fail "installing ours brought more than ours: $(comm -13 /tmp/check/before-pkgs /tmp/check/after-pkgs | xargs)"
  # shellcheck disable=SC2086
  # (dpkg -L puts a blank line between packages.)
  dpkg -L $pkgs | grep -v '^$' | sort -u | while read -r f; do
    [ -L "$f" ] || [ ! -d "$f" ] || continue
    echo "$f" >> /tmp/check/files
    if [ -f "$f" ] && [ "$(head -c 4 "$f" | tail -c 3)" = ELF ]; then
      echo "$f" >> /tmp/check/elf
      ! ldd "$f" | grep 'not found' || fail "$f: a library is missing"
    fi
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
  python_module="$dir/baro$suffix"
}

# Purging ours leaves the root as it was before they came; then what they
# pulled in goes, whose scripts' complaints (Python's own about its folders
# gone already) stay in the log unless that purge fails.
purge_ours() {
  # shellcheck disable=SC2086
  apt_get purge $pkgs > /tmp/check/purge.log || { cat /tmp/check/purge.log; fail "purge failed"; }
  snapshot > /tmp/check/after-purge
  if ! diff /tmp/check/before-install /tmp/check/after-purge; then
    fail "purge left the changes above"
  fi
  apt_get autoremove --purge > /tmp/check/autoremove.log 2>&1 ||
    { cat /tmp/check/autoremove.log; fail "purging what ours pulled in failed"; }
  for pkg in $pkgs; do
    ! dpkg-query -W -f '${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^[^un]' ||
      fail "$pkg is still known to dpkg after purge"
  done
}

# Enabled: linked into the wants of the unit that starts it (pulsekeeper
# multi-user.target, longpressd its device's unit).
enabled() { [ -n "$(find /etc/systemd/system -path '*.wants/*' -name "$1" -type l)" ]; }

# What the maintainer scripts do on an upgrade and a removal on a running
# board, with systemctl's stand-in for systemd (scripts/package-check/
# systemctl.sh, whose state is in /tmp/check/systemd): an upgrade is a
# reinstall, and an upgrade from 0.1.0 shieldwatch's postinst run as dpkg
# runs it, on the links that 0.1.0's enable made.
upgrade_checks() {
  [ ! -e /run/systemd/system ] && [ ! -e /usr/sbin/systemctl ] ||
    fail "the root has systemd's /run/systemd/system or a systemctl in /usr/sbin already"
  [ ! -e /usr/sbin/policy-rc.d ] || fail "the root's policy-rc.d would keep the scripts from starting units"
  { echo '#!/bin/sh'; cat /srv/src/scripts/package-check/systemctl.sh; } > /usr/sbin/systemctl
  chmod 755 /usr/sbin/systemctl
  hash -r
  mkdir -p /run/systemd/system
  running() { grep -qxF "$1" /tmp/check/systemd/active; }
  # Run but unit files changed after systemd last read them (NeedDaemonReload).
  stale() { [ -n "$(find "$@" -cnewer /tmp/check/systemd/reloaded 2> /dev/null)" ] || [ ! -e /tmp/check/systemd/reloaded ]; }
  etc=/etc/systemd/system

  # 0.1.0's shieldwatch-chip@ was wanted by multi-user.target; an instance
  # enabled then is enabled by its chip now, a sysfs instance stays as it was.
  mkdir -p "$etc/multi-user.target.wants" "$etc/shieldwatch-chip@shield0.service.d"
  printf '[Service]\nEnvironment=SHIELD_RESET_CHIP=cp2112_gpio\n' > "$etc/shieldwatch-chip@shield0.service.d/override.conf"
  chip_unit=$(dpkg -L shieldwatch | grep -x '.*/systemd/system/shieldwatch-chip@\.service')
  ln -s "${chip_unit#/usr}" "$etc/multi-user.target.wants/shieldwatch-chip@shield0.service"
  ln -s "$(dirname "${chip_unit#/usr}")/shieldwatch@.service" "$etc/multi-user.target.wants/shieldwatch@shield1.service"
  systemctl start shieldwatch-chip@shield0.service shieldwatch@shield1.service
  /var/lib/dpkg/info/shieldwatch.postinst configure 0.1.0 > /tmp/check/postinst.log ||
    { cat /tmp/check/postinst.log; fail "shieldwatch's postinst failed on an upgrade from 0.1.0"; }
  [ "$(readlink "$etc/shieldwatch-chip.target.wants/shieldwatch-chip@shield0.service")" = "${chip_unit#/usr}" ] &&
    [ ! -e "$etc/multi-user.target.wants/shieldwatch-chip@shield0.service" ] ||
    fail "the chip instance enabled under 0.1.0 is not enabled to start with its chip"
  [ "$(SYSTEMD_OFFLINE=1 /usr/bin/systemctl is-enabled shieldwatch-chip@shield0.service)" = enabled ] ||
    fail "systemctl does not show the chip instance enabled after the upgrade from 0.1.0"
  [ -L "$etc/multi-user.target.wants/shieldwatch@shield1.service" ] ||
    fail "the upgrade from 0.1.0 moved the sysfs instance"
  gen=/tmp/check/generator
  "$(dpkg -L shieldwatch | grep -x '.*/system-generators/shieldwatch-chip-generator')" "$gen" "$gen" "$gen"
  [ -L "$gen/sys-subsystem-gpio-label-cp2112_gpio.device.wants/shieldwatch-chip@shield0.service" ] ||
    fail "after the upgrade from 0.1.0 the generator has no chip start the chip instance"
  ! grep -q . /tmp/check/systemd/failed || fail "units failed: $(xargs < /tmp/check/systemd/failed)"
  # The units and the generator are read anew; the watchers are not
  # restarted, and the operator is told.
  apt_get install --reinstall shieldwatch > /tmp/check/upgrade.log
  ! stale /lib/systemd /usr/lib/systemd || fail "systemd was not reloaded after shieldwatch's upgrade"
  grep -qF "systemctl restart" /tmp/check/upgrade.log &&
    grep -F "still running the old program" /tmp/check/upgrade.log | grep -qF "shieldwatch-chip@shield0.service" ||
    { cat /tmp/check/upgrade.log; fail "the upgrade did not say that shieldwatch-chip@shield0 runs the old program, and how to restart it"; }
  ! grep -qE ' (stop|restart|try-restart) .*shieldwatch' /tmp/check/systemd/calls ||
    fail "an upgrade stopped or restarted a watcher: $(grep shieldwatch /tmp/check/systemd/calls | xargs)"
  systemctl disable shieldwatch-chip@shield0.service shieldwatch@shield1.service 2> /dev/null
  rm -rf "$etc/shieldwatch-chip@shield0.service.d" "$gen"
  systemctl stop shieldwatch-chip@shield0.service shieldwatch@shield1.service

  # An enabled timer runs on through an upgrade; removing the package stops
  # it before its units go, so that none fails.
  systemctl enable gy65-textfile.timer 2> /dev/null
  systemctl start gy65-textfile.timer
  apt_get install --reinstall gy65-tools > /dev/null
  running gy65-textfile.timer || fail "upgrading gy65-tools left its enabled timer stopped"
  ! stale /lib/systemd/system/gy65-textfile.timer /usr/lib/systemd/system/gy65-textfile.timer ||
    fail "systemd was not reloaded after gy65-tools' upgrade"
  apt_get remove gy65-tools > /dev/null
  ! grep -q . /tmp/check/systemd/failed ||
    fail "removing gy65-tools left units failed: $(xargs < /tmp/check/systemd/failed)"
  ! running gy65-textfile.timer || fail "removing gy65-tools left its timer running"
  apt_get install --no-install-recommends gy65-tools > /dev/null
  systemctl disable gy65-textfile.timer 2> /dev/null

  rm -rf /usr/sbin/systemctl /run/systemd/system /tmp/check/systemd
  hash -r
  report "upgrades: a chip instance enabled under 0.1.0 is enabled by its chip after shieldwatch's postinst" \
    "and a sysfs instance stays; upgrading shieldwatch reloads systemd, restarts no watcher and says so;" \
    "an enabled gy65-textfile.timer runs on through an upgrade; removing gy65-tools fails no unit"
}

# report LINE: adds LINE to the account of what was checked.
report() { echo "$*" >> /srv/report/checked; }

mkdir -p /tmp/check

echo "== minbase root"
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
install_ours
[ "$(stat -c '%U %a' /tmp/pulsekeeper.tmp)" = "root 644" ] || fail "the marker is not root's with mode 644"
# shellcheck disable=SC2086
units=$(dpkg -L $pkgs | grep '/systemd/system/[^/]*$' | sort)
[ -n "$units" ] || fail "no systemd units in the packages"
for unit in $units; do
  out=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -v 'configure_velmar' || true)
  [ -z "$out" ] || { echo "$out"; fail "$unit does not verify"; }
done
# An administrator's disable survives an upgrade of the package.
systemctl disable pulsekeeper.service 2> /dev/null
apt_get install --reinstall pulsekeeper longpressd > /dev/null
! enabled pulsekeeper.service || fail "reinstalling pulsekeeper enabled it again"
enabled longpressd.service || fail "reinstalling longpressd disabled it"
upgrade_checks
purge_ours
[ -z "$(find /etc/systemd /var/lib/systemd -name 'pulsekeeper*' -o -name 'longpressd*' -o -name 'shieldwatch*')" ] ||
  fail "links or deb-systemd-helper state of our units are left"
# shellcheck disable=SC2086
report "packages: $(echo $pkgs | wc -w) installed and purged, in a minbase root and beside systemd:" $pkgs
report "files: $(sort -u /tmp/check/files | wc -l) installed, the libraries of the" \
  "$(sort -u /tmp/check/elf | wc -l) ELF files among them resolve, none left after purge"
report "programs: gy65-read --help runs, python3 imports $python_module"
# shellcheck disable=SC2086
report "units:" $units "verify; pulsekeeper.service and longpressd.service are enabled," \
  "the templates not; a disable survives a reinstall; purge leaves no link or state"
echo "package-check: install checks passed"
