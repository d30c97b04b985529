# After a clean systemctl reboot: no watchdog reset, bootstatus 0 and no
# reset cause told. The sequence ends here.
# then: finish
# timeout: 120
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/watchdog/helpers.sh"

check "this is boot $BOOT of the sequence" test "$(wc -l < "$ACCEPTANCE_RESULTS/boots")" = "$BOOT"
require "the last boot ended by a reboot" test "$(cat "$previous/action")" = reboot
asked=$(host_time "$previous/action")
# (QEMU reports each reset of the board as two RESET events.)
check "the board was reset since" test -n "$(qmp_events RESET "$asked")"
check "not by the watchdog" test -z "$(qmp_events WATCHDOG "$asked")"
check "the watchdog reset the board twice in the whole sequence" test "$(qmp_events WATCHDOG 0 | wc -l)" = 2
check "bootstatus is 0" test "$(cat "$device/bootstatus")" = 0
cause_journal
check "no reset cause is told" test ! -s cause-journal
armed_checks
