# What the upgrade scenarios share, sourced after lib.sh and cp2112.sh: the
# operator's configuration of the board (its units, their lines, the
# shield's bridge) and the checks made after the upgrade and again after
# the reboot.

# The shield's bridge is the second GPIO chip, after the board's own
# (velmar-board-gpio.service): its chip instance names it by device name,
# as the two chips share their label.
shield_chip=gpiochip1
chip_unit=shieldwatch-chip@shield.service
sysfs_unit=shieldwatch@board.service
# Lines: the chip instance's button and reset output on the shield's bridge,
# the sysfs instance's on the board's (offsets from its base).
chip_button=3 chip_reset=2
board_button=1 board_reset=0
# Our units: the operator enables the two instances and the timer (which
# $ACCEPTANCE_STATE/enabled lists once they are), the packages enable
# pulsekeeper and longpressd.
our_units="$chip_unit $sysfs_unit pulsekeeper.service longpressd.service gy65-textfile.timer"
our_packages="liblowio0 liblowio-dev liborvek-baro0 liborvek-baro-dev gy65-tools python3-orvek-baro shieldwatch pulsekeeper longpressd"
journal_units=(-u 'shieldwatch*' -u pulsekeeper.service -u longpressd.service -u 'gy65-textfile.*')
state=$ACCEPTANCE_STATE

board_gpio() {
  "$CP2112_DIR/cp2112ctl" --control /run/board-gpio.sock "$@"
}
# board_gpio_sysfs FILE: a file of the board chip's sysfs GPIO entry, which
# lies beside its chip device, below the bridge.
board_gpio_sysfs() {
  cat "$(dirname "$(readlink -f /sys/bus/gpio/devices/gpiochip0)")"/gpio/gpiochip*/"$1"
}
# reset_levels: how many levels the reset lines have shown so far, the
# board's line and the shield's (0 while its bridge is away).
reset_levels() {
  local shield=0
  [ -S "$CP2112_CONTROL" ] && shield=$(cp2112 trace "$chip_reset" | wc -l)
  echo "$(board_gpio trace "$board_reset" | wc -l) $shield"
}

# The shield's bridge, plugged and unplugged beside the board's. A watcher
# still on the old release's program after the upgrade is ended right after
# a poll before its bridge goes (see cp2112.sh): that program's blocking read
# would hang the bridge's removal on Linux 6.1, as debian/NEWS warns. Once
# on the new one, the bridge is unplugged under its watcher, as a user does.
shield_plugged() {
  [ -c "/dev/$shield_chip" ] && [ -S "$CP2112_CONTROL" ]
}
plug_shield() {
  modprobe uhid && modprobe i2c-dev || return 1
  systemd-run --quiet --unit=cp2112sim -p CPUSchedulingPolicy=fifo -p CPUSchedulingPriority=50 \
    "$CP2112_DIR/cp2112sim" --control "$CP2112_CONTROL" || return 1
  wait_until 60 shield_plugged
}
unplug_shield() {
  local pid
  pid=$(unit_prop "$chip_unit" MainPID)
  if [ "$pid" -gt 0 ] && [[ $(readlink "/proc/$pid/exe") == *" (deleted)" ]]; then
    cp2112_end_requester "$pid"
    wait_until 20 eval "! kill -0 $pid 2>/dev/null"
  fi
  systemctl stop cp2112sim.service
  systemctl reset-failed cp2112sim.service 2>/dev/null
  wait_until 30 eval "[ ! -e /dev/$shield_chip ]"
}
# chip_holding: the chip instance's watcher holds its lines.
chip_holding() {
  local pid
  pid=$(unit_prop "$chip_unit" MainPID)
  [ "$pid" -gt 0 ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q 'anon_inode:gpio-line'
}


# The release's units that exist: a release before the timer has none.
present_units() {
  local unit
  for unit in $our_units; do
    [ "$(unit_prop "$unit" LoadState)" = loaded ] && echo "$unit"
  done
}

# conffile_sums: every conffile of our packages with its checksum, to
# compare after the upgrade and the reboot.
conffile_sums() {
  # shellcheck disable=SC2086
  dpkg-query -W -f='${Conffiles}\n' $our_packages 2>/dev/null | awk 'NF >= 2 && $NF != "obsolete" { print $1 }' |
    sort | xargs -r sha256sum
}

# uptime_us; timer_fired_since US: gy65-textfile.service ended a run after
# the monotonic time US.
uptime_us() {
  awk '{ printf "%d", $1 * 1000000 }' /proc/uptime
}
timer_fired_since() {
  [ "$(unit_prop gy65-textfile.service ExecMainExitTimestampMonotonic)" -gt "$1" ]
}

# new_version: the version that the repository brings.
new_version() {
  sed -n '/^Package: shieldwatch$/,/^$/s/^Version: //p' "$state/new-packages"
}

# common_checks WHEN: what holds after the upgrade and after the reboot.
common_checks() {
  local when=$1 failed version
  version=$(new_version)
  check "$when: every package is at $version" sh -c "
    dpkg-query -W -f='\${Version}\n' $our_packages | grep -vqxF '$version' && exit 1; exit 0"
  check "$when: dpkg --audit finds nothing" test -z "$(dpkg --audit 2>&1)"
  check "$when: every conffile edit is kept" sh -c "[ ! -s '$state/conffiles.sums' ] || sha256sum --quiet -c '$state/conffiles.sums'"
  check "$when: no conffile left beside as .dpkg-*" test -z "$(find /etc -name '*.dpkg-*' 2>/dev/null)"
  check "$when: the drop-ins are kept" diff "$state/dropins.sums" <(find /etc/systemd/system -path '*.d/*.conf' | sort | xargs sha256sum)
  check "$when: the chip instance is enabled in the new way, started by its chip" sh -c "
    [ -L /etc/systemd/system/shieldwatch-chip.target.wants/$chip_unit ] &&
    [ ! -e /etc/systemd/system/multi-user.target.wants/$chip_unit ]"
  check "$when: the chip instance is bound to its chip's device" sh -c "systemctl show -p BindsTo --value $chip_unit | grep -qw dev-$shield_chip.device"
  for unit in $(cat "$state/enabled"); do
    check "$when: $unit is enabled" test "$(systemctl is-enabled "$unit")" = enabled
  done
  for unit in $our_units gy65-textfile.service; do
    check "$when: $unit is loaded as it is on disk" test "$(unit_prop "$unit" NeedDaemonReload)" = no
  done
  check "$when: the sysfs instance is running" systemctl is-active -q "$sysfs_unit"
  check "$when: pulsekeeper is running" systemctl is-active -q pulsekeeper.service
  if grep -qx gy65-textfile.timer "$state/enabled"; then
    check "$when: the timer is waiting" systemctl is-active -q gy65-textfile.timer
  fi
  failed=$(systemctl --failed --plain --no-legend)
  echo "$failed"
  check "$when: systemctl --failed is empty" test -z "$failed"
}

# quiet_apt STATUS LOG: apt ended well, with no conffile prompt (stdin is
# /dev/null: dpkg fails at one) and no failure told to the operator.
quiet_apt() {
  [ "$1" = 0 ] && ! grep -qiE "configuration file '|^Failed|^E:|^dpkg: error" "$2"
}

# our_errors JOURNAL-OPTIONS...: our units' journal lines at err or worse;
# our_errors_since_mark: those since the journal's mark.
our_errors() {
  journalctl --no-pager -q -p err "${journal_units[@]}" "$@"
}
our_errors_since_mark() {
  journal_since_mark -p err "${journal_units[@]}"
}
