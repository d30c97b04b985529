# After a kernel crash (panic=0, so the kernel stays down): the watchdog reset
# the board within the timeout plus 5 s of the last ping, and this boot
# tells the reset cause. Then a clean reboot.
# then: reboot
# timeout: 120
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/watchdog/helpers.sh"

check "the kernel does not reboot itself on a panic" test "$(cat /proc/sys/kernel/panic)" = 0
reset_checks crash
