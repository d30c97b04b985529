# shieldwatch-chip@ started by its chip: the instance shieldwatch-chip@plug,
# configured by a drop-in that names the emulated CP2112 bridge's chip by
# its label and enabled before boot (scripts/image.sh), with the bridge away
# from boot: never started, no line in the journal. Plugged, the watcher
# holds its lines within a second (the reset line driven, as the bridge saw
# it); unplugged, the unit is inactive and stays so, with no restart;
# plugged again, a press and release run the script once. Linux 6.1 hangs
# when the bridge goes while a process holds a line for edges (seen here,
# as when such a line is released during the driver's poll): the watcher is
# ended safely right after a poll before each unplugging, and systemd's
# stop at the chip's going is left to the unit's fast test. Runs before the
# other scenarios plug the bridge, and disables the instance when it ends.
# timeout: 240
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

unit=shieldwatch-chip@plug.service
device=sys-subsystem-gpio-label-cp2112_gpio.device
runs=/run/shieldwatch-chip-plug.runs
# The instance's lines on the bridge: the button, the shield's reset input.
button=3 reset=2

require "the instance is enabled" test "$(systemctl is-enabled "$unit")" = enabled
at_exit systemctl daemon-reload
at_exit rm -rf "/etc/systemd/system/$unit.d" /etc/shieldwatch/plug-reset "$runs"
at_exit systemctl disable --quiet "$unit"

# Away from boot: nothing started, nothing logged.
require "no bridge since boot" cp2112_gone
up_30s() { [ "$(cut -d . -f 1 /proc/uptime)" -ge 30 ]; }
wait_until 40 up_30s
journalctl -q -b -u "$unit" -o short-monotonic --no-pager > away-journal
keep away-journal
echo "up $(cut -d ' ' -f 1 /proc/uptime) s without the bridge"
started_at=$(unit_prop "$unit" ExecMainStartTimestampMonotonic)
figure "shieldwatch-chip starts without its chip since boot" "$([ "$started_at" = 0 ] && echo 0 || echo 1+)" starts
figure "shieldwatch-chip journal lines without its chip since boot" "$(wc -l < away-journal)" lines
check "the watcher was never started" test "$started_at" = 0
check "its unit wrote no line" test ! -s away-journal
check "the unit is inactive, not failed" test "$(unit_prop "$unit" ActiveState)" = inactive

# The bridge's clock is the wall clock, systemd's stamps are monotonic.
mono_to_wall_ms() {
  python3 -c 'import sys, time
off = time.clock_gettime_ns(time.CLOCK_REALTIME) - time.clock_gettime_ns(time.CLOCK_MONOTONIC)
print((int(sys.argv[1]) * 1000 + off) // 1000000)' "$1"
}
levels() { cp2112 trace "$1" | awk '{ printf "%s%s", sep, $2; sep = " " }'; }
pulsed() { [ "$(levels "$reset")" = "1 0 1" ]; }
# holding: the unit's main process has its line requests.
holding() {
  local pid
  pid=$(unit_prop "$unit" MainPID)
  [ "$pid" -gt 0 ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q 'anon_inode:gpio-line' 
}
# plugged_figures N: from the chip's device unit to the watcher's start, to
# the reset line driven low (the line is the watcher's) and high again at
# the bridge, in ms.
plugged_figures() {
  local appeared started held pulsed
  appeared=$(mono_to_wall_ms "$(unit_prop "$device" ActiveEnterTimestampMonotonic)")
  started=$(mono_to_wall_ms "$(unit_prop "$unit" ExecMainStartTimestampMonotonic)")
  held=$(cp2112 trace "$reset" | sed -n 2p | awk '{ printf "%.0f", $1 * 1000 }')
  pulsed=$(cp2112 trace "$reset" | sed -n 3p | awk '{ printf "%.0f", $1 * 1000 }')
  figure "chip unit to watcher started, plug $1" "$((started - appeared))" ms
  figure "chip unit to reset line held (driven low), plug $1" "$((held - appeared))" ms
  figure "chip unit to reset pulse done, plug $1" "$((pulsed - appeared))" ms
  check "plug $1: the watcher started within 1 s of its chip" test $((started - appeared)) -le 1000
  check "plug $1: and held its reset line within 1 s" test $((held - appeared)) -le 1000
}
# unplug: the watcher ended right after a poll (its clean end, not
# restarted), then the bridge removed.
end_watcher() {
  local pid
  pid=$(unit_prop "$unit" MainPID)
  [ "$pid" -eq 0 ] || { cp2112_end_requester "$pid" && wait_until 20 inactive; }
}
unplug() {
  end_watcher
  cp2112_stop
}
# plug: the bridge, whose removal at the end waits for the watcher's end.
plug() {
  local status=0
  cp2112_start || status=$?
  at_exit end_watcher
  return $status
}
inactive() { [ "$(unit_prop "$unit" ActiveState)" = inactive ]; }

require "the bridge is plugged" plug
check "the chip's device unit is active" wait_until 10 systemctl is-active -q "$device"
require "the watcher holds its lines" wait_until 10 holding
check "the bridge saw the reset pulse" wait_until 10 pulsed
plugged_figures 1
first_pid=$(unit_prop "$unit" MainPID)
restarts=$(unit_prop "$unit" NRestarts)

journal_mark
kernel_lines=$(dmesg | wc -l)
unplug
check "the unit is inactive once the bridge has gone" wait_until 10 inactive
check "the watcher has ended" wait_until 10 eval "! kill -0 $first_pid 2>/dev/null"
check "the chip's device unit has gone" wait_until 10 eval "! systemctl is-active -q $device"
sleep 15
journal_since_mark -u "$unit" -o cat > gone-journal
keep gone-journal
figure "shieldwatch-chip journal lines in 15 s without its chip" "$(wc -l < gone-journal)" lines
check "still inactive 15 s later" inactive
check "no restart and no failure" sh -c "[ $(unit_prop "$unit" NRestarts) = $restarts ] &&
  [ $(unit_prop "$unit" Result) = success ] && ! grep -qE '^Start|Failed|status=' gone-journal"
dmesg | tail -n +$((kernel_lines + 1)) > gone-kernel
keep gone-kernel
check "the kernel did not fault at the bridge's going" sh -c "! grep -qE 'BUG|WARNING|Oops|Call Trace' gone-kernel"

# Plugged again: the same instance, a new watcher; one press and release.
require "the bridge is plugged again" plug
require "the watcher holds its lines again" wait_until 10 holding
check "the bridge saw the reset pulse again" wait_until 10 pulsed
plugged_figures 2
check "it is a new watcher" test "$(unit_prop "$unit" MainPID)" != "$first_pid"
journal_mark
unit_said() { journal_since_mark -u "$unit" -o cat | grep -qxF "$1"; }
require "a press is driven" cp2112 gpio "$button" 0
check "the press reaches the journal" wait_until 20 unit_said "Sketch Reset button pressed:"
require "a release is driven" cp2112 gpio "$button" 1
check "the release reaches the journal" wait_until 20 unit_said \
  "Sketch Reset button released: Calling /etc/shieldwatch/plug-reset"
ran_once() { [ -e "$runs" ] && [ "$(wc -l < "$runs")" -eq 1 ]; }
check "the release ran the script" wait_until 20 ran_once
sleep 2
check "once" ran_once
journalctl -q -b -u "$unit" -o short-monotonic --no-pager > journal
keep journal
unplug
