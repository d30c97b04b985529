# After PID 1 was frozen: the watchdog reset the board within the timeout
# plus 5 s of systemd's last ping, and this boot tells the reset cause.
# Then the kernel is crashed.
# then: crash
# timeout: 120
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/watchdog/helpers.sh"

reset_checks freeze
