# Helpers of the watchdog scenarios, sourced after lib.sh. BOOT is the
# boot's number in the sequence; the files of boot N lie in
# $ACCEPTANCE_RESULTS/boot-N; QEMU's events, with the host's time stamps,
# in $ACCEPTANCE_RESULTS/qmp-events (written by the host).
dropin=/etc/systemd/system.conf.d/hardware-watchdog.conf
device=/sys/class/watchdog/watchdog0
cause_unit=watchdog-reset-cause@watchdog0.service
# The timeout that the board's drop-in sets, in seconds.
timeout_s=$(sed -n 's/^RuntimeWatchdogSec=\([0-9]*\)s$/\1/p' "$dropin")
previous=$ACCEPTANCE_RESULTS/boot-$((BOOT - 1))
# The host's logger makes the file before the board starts.
require "QEMU's events reach the board" test -e "$ACCEPTANCE_RESULTS/qmp-events"

# qmp_events NAME AFTER: the host's time of each QEMU event NAME (RESET,
# WATCHDOG, ...) later than AFTER (seconds since the epoch), one a line.
qmp_events() {
  python3 - "$ACCEPTANCE_RESULTS/qmp-events" "$1" "$2" << 'PY'
import json
import sys

path, name, after = sys.argv[1], sys.argv[2], float(sys.argv[3])
with open(path, encoding="utf-8") as events:
    for line in events:
        event = json.loads(line)
        stamp = event["timestamp"]["seconds"] + event["timestamp"]["microseconds"] / 1e6
        if event["event"] == name and stamp > after:
            print(f"{stamp:.6f}")
PY
}

# host_time FILE: the host's clock when FILE on the shared folder was last
# written (its modification time, which the host's file system sets).
host_time() {
  stat -c %.6Y "$1"
}

# ms_between T1 T2: T2 - T1 in whole milliseconds.
ms_between() {
  python3 -c "import sys; print(round((float(sys.argv[2]) - float(sys.argv[1])) * 1000))" "$1" "$2"
}

# The watchdog of this boot: systemd has opened it (as /dev/watchdog0, or
# as /dev/watchdog, the first watchdog's older name, when that came first)
# and set the drop-in's timeout, and the driver holds that timeout.
armed_checks() {
  require "the board's drop-in sets a timeout" test -n "$timeout_s"
  journalctl -b _PID=1 -o cat --no-pager > pid1-journal
  keep pid1-journal
  check "systemd names the watchdog and its device" \
    grep -qE "^Using hardware watchdog 'i6300ESB timer', version [0-9a-f]+, device /dev/watchdog0?$" pid1-journal
  check "systemd names its timeout, ${timeout_s}s" \
    grep -qxF "Watchdog running with a hardware timeout of ${timeout_s}s." pid1-journal
  check "systemd's setting is ${timeout_s}s" test "$(systemctl show -p RuntimeWatchdogUSec --value)" = "${timeout_s}s"
  check "the driver runs with it" test "$(cat "$device/state") $(cat "$device/timeout")" = "active $timeout_s"
}

# The reset-cause unit ran on this boot; its journal lines in cause-journal.
cause_journal() {
  check "the reset cause unit ran" wait_until 10 systemctl is-active -q "$cause_unit"
  journalctl -b -u "$cause_unit" -o cat --no-pager -p warning..warning > cause-journal
  keep cause-journal
}

# reset_checks KIND: this boot follows a hang of the last one (freeze or
# crash), which the watchdog ended within its timeout plus 5 s of the last
# ping; the reset cause is told and bootstatus says so.
reset_checks() {
  local kind=$1 last_ping hang reset ms_ping ms_hang
  check "this is boot $BOOT of the sequence" test "$(wc -l < "$ACCEPTANCE_RESULTS/boots")" = "$BOOT"
  require "the last boot ended by $kind" test "$(cat "$previous/action")" = "$kind"
  require "it saw a ping and hung" grep -q "^$kind " "$previous/hang"
  last_ping=$(host_time "$previous/pings")
  hang=$(host_time "$previous/hang")
  qmp_events WATCHDOG "$hang" > resets
  keep resets "$previous/pings" "$previous/hang"
  require "the watchdog reset the board once after the hang" test "$(wc -l < resets)" = 1
  reset=$(cat resets)
  ms_ping=$(ms_between "$last_ping" "$reset")
  ms_hang=$(ms_between "$hang" "$reset")
  figure "$kind: last ping to reset" "$ms_ping" ms
  figure "$kind: hang to reset" "$ms_hang" ms
  check "the reset came within the timeout plus 5 s of the last ping ($ms_ping ms)" \
    test "$ms_ping" -le $(((timeout_s + 5) * 1000))
  check "and not before the timeout less 1 s" test "$ms_ping" -ge $(((timeout_s - 1) * 1000))
  check "bootstatus says card reset (32)" test "$(cat "$device/bootstatus")" = 32
  cause_journal
  check "the journal tells the reset cause" grep -qxF \
    "The last reset of the board was the hardware watchdog's: watchdog0 (i6300ESB timer), bootstatus 32 (card reset)" \
    cause-journal
  armed_checks
}
