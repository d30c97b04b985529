# The upgraded board after its reboot: the chip instance, bound to its chip,
# is never started while the shield's bridge is away and runs once it is
# plugged; the sysfs instance, pulsekeeper and the timer run (the timer
# fires in this boot), longpressd starts with its power key; every
# conffile edit and drop-in kept, nothing failed, no error of our units in
# this boot. Last, gy65-tools removed while its timer runs leaves nothing
# failed.
# timeout: 300
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"
. "$ACCEPTANCE_DIR/upgrade/board.bash"

require "the board was rebooted after the upgrade" sh -c \
  "[ -s '$state/upgrade-boot' ] && ! cmp -s '$state/upgrade-boot' /proc/sys/kernel/random/boot_id"
check "the board is running, not degraded" test "$(systemctl is-system-running)" = running
common_checks "after the reboot"
check "the chip instance was not started without its chip" test "$(unit_prop "$chip_unit" ExecMainStartTimestampMonotonic)" = 0
check "it is inactive, not failed" test "$(unit_prop "$chip_unit" ActiveState)" = inactive
check "its unit wrote no line in this boot" test -z "$(journalctl -q -b -u "$chip_unit" --no-pager)"
for unit in $sysfs_unit pulsekeeper.service; do
  pid=$(unit_prop "$unit" MainPID)
  check "$unit runs the new binary" sh -c "[ $pid -gt 0 ] && ! readlink /proc/$pid/exe | grep -q '(deleted)'"
done
check "the timer fires in this boot" wait_until 75 timer_fired_since 0

require "the shield's bridge is plugged" plug_shield
at_exit unplug_shield
check "the chip instance starts with its chip" wait_until 10 chip_holding
check "its watcher pulsed the shield's reset" wait_until 10 eval "[ \"\$(cp2112 trace $chip_reset | awk '{ printf \"%s\", \$2 }')\" = 101 ]"
require "the power key is plugged" start_key
at_exit stop_key
check "longpressd starts with its power key" wait_until 10 systemctl is-active -q longpressd.service
check "no error of our units in this boot" test -z "$(our_errors -b)"
journalctl -b --no-pager -o short-monotonic "${journal_units[@]}" > journal-ours
keep journal-ours

# The timer running, its package removed: nothing is left failed.
status=0
apt-get -y remove gy65-tools < /dev/null > remove.log 2>&1 || status=$?
cat remove.log
keep remove.log
check "gy65-tools is removed" test "$status" = 0
check "its timer is not left failed" test "$(unit_prop gy65-textfile.timer ActiveState)" != failed
failed=$(systemctl --failed --plain --no-legend)
echo "$failed"
check "after the removal systemctl --failed is empty" test -z "$failed"
