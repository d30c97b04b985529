# The upgrade of a board of the fleet: the release that the image installed
# from the fleet's signed repository, configured as its operator would (a
# chip instance on the shield's bridge and a sysfs instance on the board's
# own lines, each with its drop-in, the textfile timer enabled and its
# conffile edited, pulsekeeper and longpressd running), then upgraded with
# apt to the build under test from the repository as it now stands at
# /srv/velmar/repo (served from the host), its signature checked. First a
# copy of it signed with another key is refused. During the upgrade: no
# prompt, no reset pulse on either watcher's line, pulsekeeper's pings
# (the longest gap as a figure), its watchdog never expired. After it: each
# conffile edit and drop-in kept, every enabled unit enabled and running in
# the new way, the timer firing, nothing failed, no error of our units.
# Then gy65-tools and shieldwatch each reinstalled alone, the maintainer
# scripts' path of the next upgrade (a release without the timer gets it
# configured first), with the same checks.
# The board is rebooted after it (20-rebooted).
# timeout: 600
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"
. "$ACCEPTANCE_DIR/upgrade/board.bash"

require "the fleet's repositories are served" mount -t 9p -o trans=virtio,version=9p2000.L,ro velmar /srv/velmar
at_exit umount /srv/velmar
cp /srv/velmar/repo/bookworm/dists/bookworm/main/binary-i386/Packages "$state/new-packages"
old=$(dpkg-query -W -f='${Version}' shieldwatch)
echo "installed: $old; in the repository: $(new_version)"
require "the image installed every package of the release" sh -c "dpkg-query -W $our_packages"
require "the board's own GPIO lines are there" test "$(board_gpio_sysfs label)" = cp2112_gpio
cp /proc/sys/kernel/random/boot_id "$state/upgrade-boot"

# The operator's configuration, as shieldwatch(8) of the release says.
require "the shield's bridge is plugged" plug_shield
at_exit unplug_shield
base=$(board_gpio_sysfs base)
mkdir -p "/etc/systemd/system/$chip_unit.d" "/etc/systemd/system/$sysfs_unit.d" /etc/shieldwatch
printf '[Service]\nEnvironment=SHIELD_RESET_CHIP=%s SHIELD_RESET_INPUT=%s SHIELD_RESET_OUTPUT=%s\n' \
  "$shield_chip" "$chip_button" "$chip_reset" > "/etc/systemd/system/$chip_unit.d/shield.conf"
printf '[Service]\nEnvironment=SHIELD_RESET_INPUT=%s SHIELD_RESET_OUTPUT=%s\n' \
  $((base + board_button)) $((base + board_reset)) > "/etc/systemd/system/$sysfs_unit.d/lines.conf"
for name in shield board; do
  printf '#!/bin/sh\necho "%s $(date +%%s)" >> /var/log/shield-resets\n' "$name" > "/etc/shieldwatch/$name-reset"
  chmod 0755 "/etc/shieldwatch/$name-reset"
done
require "the chip instance is enabled and started" systemctl enable --now "$chip_unit"
require "its watcher holds its lines" wait_until 10 chip_holding
require "the sysfs instance is enabled and started" systemctl enable --now "$sysfs_unit"
require "its watcher armed its button" wait_until 30 \
  eval "[ \"\$(cat /sys/class/gpio/gpio$((base + board_button))/edge 2>/dev/null)\" = both ]"
require "the power key is plugged" start_key
at_exit stop_key
require "longpressd runs on it" wait_until 10 systemctl is-active -q longpressd.service
require "pulsekeeper runs" systemctl is-active -q pulsekeeper.service

# configure_timer: the textfile timer enabled, its settings edited.
configure_timer() {
  sed -i 's/^GY65_ALTITUDE=.*/GY65_ALTITUDE=512/' /etc/default/gy65-textfile &&
    grep -qx GY65_ALTITUDE=512 /etc/default/gy65-textfile &&
    systemctl enable --now gy65-textfile.timer
}
printf '%s\n' "$chip_unit" "$sysfs_unit" pulsekeeper.service longpressd.service > "$state/enabled"
timer_before=no
if [ "$(unit_prop gy65-textfile.timer LoadState)" = loaded ]; then
  require "the textfile timer is configured and enabled" configure_timer
  echo gy65-textfile.timer >> "$state/enabled"
  timer_before=yes
fi
# Every conffile gets an operator's line, which an upgrade must keep.
for file in $(conffile_sums | awk '{ print $2 }'); do
  echo "# kept by the operator" >> "$file"
done
conffile_sums > "$state/conffiles.sums"
find /etc/systemd/system -path '*.d/*.conf' | sort | xargs sha256sum > "$state/dropins.sums"
keep "$state/conffiles.sums" "$state/dropins.sums"
present_units > units-before
keep units-before

# A copy of the repository signed by another key: apt refuses it, and the
# packages stay where they are.
mkdir -p other/lists/partial other/sources.d
sed 's|/srv/velmar/repo|/srv/velmar/other|' /etc/apt/sources.list.d/velmar.sources > other/sources.d/other.sources
status=0
apt-get update -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$PWD/other/sources.d" \
  -o Dir::State::Lists="$PWD/other/lists" > other/update.log 2>&1 || status=$?
cat other/update.log
keep other/update.log
check "apt refuses the repository signed by another key" sh -c \
  "[ $status != 0 ] && grep -q 'NO_PUBKEY' other/update.log && grep -q 'is not signed' other/update.log"
check "and takes no index from it" test -z "$(find other/lists -name '*Packages*')"

# Before the upgrade: each unit's process and the reset lines so far.
for unit in $(present_units); do
  printf '%s %s\n' "$unit" "$(unit_prop "$unit" MainPID)"
done > pids-before
levels_before=$(reset_levels)

# pulsekeeper's pings, each WATCHDOG=1 it sends, followed across a
# restart: an strace on whichever process is the unit's main one.
follow_pings() {
  local pid traced=0
  while [ ! -e follow.stop ]; do
    pid=$(unit_prop pulsekeeper.service MainPID)
    if [ "$pid" -gt 0 ] && [ "$pid" != "$traced" ]; then
      strace -qq -ttt -e trace=sendmsg,sendto -s 64 -p "$pid" -o "pings.$pid" 2>/dev/null &
      echo $! >> tracers
      traced=$pid
    fi
    sleep 0.05
  done
}
follow_pings &
follower=$!
sleep 12

journal_mark
start=$(now_us)
status=0
apt-get update -o Dir::Etc::SourceList=/dev/null > update.log 2>&1 || status=$?
cat update.log
check "apt takes the repository as signed by the fleet's key" sh -c "[ $status = 0 ] && ! grep -q '^[WE]:' update.log"
status=0
apt-get -y dist-upgrade < /dev/null > upgrade.log 2>&1 || status=$?
end=$(now_us)
cat upgrade.log
keep update.log upgrade.log
sleep 12
touch follow.stop
wait "$follower"
while read -r tracer; do kill -INT "$tracer" 2>/dev/null; done < tracers
sleep 1
figure "apt's upgrade from $old" $(((end - start) / 1000)) ms

check "the upgrade ran without a prompt or a failure" quiet_apt "$status" upgrade.log
cat pings.* | grep -F 'WATCHDOG=1' | awk '{ print $1 }' | sort -n > pings
keep pings
gap=$(awk -v s="$start" -v e="$end" '{ t = $1 * 1000 }
  t >= s / 1000 && prev && prev <= e / 1000 { if (t - prev > gap) gap = t - prev }
  { prev = t } END { printf "%d", gap }' pings)
figure "pulsekeeper's longest gap between pings during the upgrade" "$gap" ms
check "pulsekeeper pinged during the upgrade" test "$(wc -l < pings)" -gt 2
# watchdog_expired: systemd told of the watchdog's timeout since the mark,
# or ended a run of pulsekeeper for it.
watchdog_expired() {
  journal_since_mark -u pulsekeeper.service -o cat | grep -q 'Watchdog timeout' ||
    [ "$(unit_prop pulsekeeper.service Result)" = watchdog ]
}
check "pulsekeeper's watchdog never expired" eval '! watchdog_expired'
check "no reset pulse on either line during the upgrade" test "$(reset_levels)" = "$levels_before"

# Which units the upgrade restarted and which it left running, and on which
# binary; a watcher left on the old binary is named in the upgrade's output.
while read -r unit pid; do
  now=$(unit_prop "$unit" MainPID)
  if [ "$pid" = 0 ]; then what="not running"
  elif [ "$now" != "$pid" ]; then what=restarted
  elif readlink "/proc/$now/exe" | grep -q '(deleted)'; then what="left running on the old binary"
  else what="left running"
  fi
  figure "upgrade: $unit" "$what" ""
  case $what in *old*)
    check "the upgrade's output tells of $unit on the old binary" grep -qF "${unit%.service}" upgrade.log ;;
  esac
done < pids-before
check "the chip instance's watcher still holds its lines" chip_holding
check "longpressd is running" systemctl is-active -q longpressd.service
common_checks "after the upgrade"
mark_us=$(uptime_us)
if [ "$timer_before" = yes ]; then
  check "the timer fires after the upgrade" wait_until 75 timer_fired_since "$mark_us"
fi
journal_since_mark -o short-monotonic > journal-upgrade
keep journal-upgrade
check "no error of our units during the upgrade" test -z "$(our_errors_since_mark)"

# The next upgrade's path, one package alone: gy65-tools and then
# shieldwatch reinstalled each by itself, which runs their maintainer
# scripts as an upgrade does. A release without the timer gets it
# configured first.
if [ "$timer_before" = no ]; then
  require "the textfile timer is configured and enabled" configure_timer
  echo gy65-textfile.timer >> "$state/enabled"
  echo "# kept by the operator" >> /etc/default/gy65-textfile
  conffile_sums > "$state/conffiles.sums"
  keep "$state/conffiles.sums"
fi
for package in gy65-tools shieldwatch; do
  journal_mark
  levels_before=$(reset_levels)
  status=0
  apt-get -y install --reinstall "$package" < /dev/null > "reinstall-$package.log" 2>&1 || status=$?
  cat "reinstall-$package.log"
  keep "reinstall-$package.log"
  check "$package's reinstall ran without a prompt or a failure" quiet_apt "$status" "reinstall-$package.log"
  common_checks "after $package's reinstall"
  if [ "$package" = gy65-tools ]; then
    mark_us=$(uptime_us)
    check "the timer fires after the reinstall" wait_until 75 timer_fired_since "$mark_us"
  fi
  check "no reset pulse during $package's reinstall" test "$(reset_levels)" = "$levels_before"
  check "no error of our units during $package's reinstall" test -z "$(our_errors_since_mark)"
done
reboot_after
