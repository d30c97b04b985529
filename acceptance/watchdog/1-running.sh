# The first boot, a cold one: the board's watchdog armed by systemd with the
# drop-in's timeout; no reset cause told (bootstatus 0); pulsekeeper's marker
# removed makes systemd restart the service, and the board does not reset;
# nothing resets it in 60 s of running. Then PID 1 is frozen.
# then: freeze
# timeout: 200
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/watchdog/helpers.sh"

check "the image has the package's drop-in" \
  cmp /usr/share/doc/pulsekeeper/examples/hardware-watchdog.conf "$dropin"
armed_checks
check "bootstatus is 0 after a cold boot" test "$(cat "$device/bootstatus")" = 0
cause_journal
check "no reset cause is told" test ! -s cause-journal

# pulsekeeper hung: systemd restarts it, and that is all.
unit=pulsekeeper.service
pid=$(unit_prop "$unit" MainPID)
restarts=$(unit_prop "$unit" NRestarts)
rm /tmp/pulsekeeper.tmp
restarted() {
  [ "$(unit_prop "$unit" NRestarts)" -gt "$restarts" ] &&
    [ "$(unit_prop "$unit" MainPID)" != "$pid" ] && [ -e /tmp/pulsekeeper.tmp ]
}
check "the hung service is restarted" wait_until 40 restarted
check "the new instance is active" wait_until 10 systemctl is-active -q "$unit"
sleep 5
check "the board did not reset" test -z "$(qmp_events RESET 0)"

# 60 s of running from the watchdog's arming, on the monotonic clock.
armed=$(journalctl -b _PID=1 -o short-monotonic --no-pager |
  sed -n 's/^\[ *\([0-9]*\)\.[0-9]*\] .*Watchdog running with a hardware timeout.*/\1/p' | head -n 1)
require "the arming is in the journal" test -n "$armed"
until [ "$(cut -d . -f 1 /proc/uptime)" -ge $((armed + 60)) ]; do sleep 1; done
check "no reset in 60 s of running" test -z "$(qmp_events RESET 0)$(qmp_events WATCHDOG 0)"
check "and this is still the first boot" test "$(wc -l < "$ACCEPTANCE_RESULTS/boots")" = 1
