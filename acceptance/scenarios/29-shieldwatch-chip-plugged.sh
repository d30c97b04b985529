# shieldwatch-chip@ started by its chip and the bridge unplugged as users
# do: the instance shieldwatch-chip@plug, configured by a drop-in that names
# the emulated CP2112 bridge's chip by its label and enabled before boot
# (scripts/image.sh), with the bridge away from boot: never started, no line
# in the journal. Then five times: plugged, the watcher holds its lines
# within a second (the reset line driven, as the bridge saw it) and a press
# and release run the script once; unplugged while the watcher holds them,
# the bridge goes, no task stays in state D, and the unit is inactive (not
# failed) within a second of its chip, with no restart. Five times more
# with the watcher as a plain process of the same lines, which ends with
# status 2 and its message. The kernel's lines at each unplugging are kept
# and its warnings counted; no hung task is reported. Runs before the other
# scenarios plug the bridge, and disables the instance when it ends.
# timeout: 240
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

unit=shieldwatch-chip@plug.service
device=sys-subsystem-gpio-label-cp2112_gpio.device
runs=/run/shieldwatch-chip-plug.runs
# The instance's lines on the bridge: the button, the shield's reset input.
button=3 reset=2
cycles=5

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

# A task stuck in the chip's removal is reported after 10 s, not 120.
hung=$(cat /proc/sys/kernel/hung_task_timeout_secs)
echo 10 > /proc/sys/kernel/hung_task_timeout_secs
at_exit eval "echo $hung > /proc/sys/kernel/hung_task_timeout_secs"
kernel_start=$(dmesg | wc -l)

# The bridge's clock is the wall clock, systemd's and udev's stamps are
# monotonic: in microseconds, wall = monotonic + offset.
offset_us=$(python3 -c 'import time
print((time.clock_gettime_ns(time.CLOCK_REALTIME) - time.clock_gettime_ns(time.CLOCK_MONOTONIC)) // 1000)')
mono_to_wall_ms() { echo $((($1 + offset_us) / 1000)); }
now_mono_us() { echo $(($(now_us) - offset_us)); }
levels() { cp2112 trace "$1" | awk '{ printf "%s%s", sep, $2; sep = " " }'; }
pulsed() { [ "$(levels "$reset")" = "1 0 1" ]; }
# holding: the unit's main process has its line requests.
holding() {
  local pid
  pid=$(unit_prop "$unit" MainPID)
  [ "$pid" -gt 0 ] && ls -l "/proc/$pid/fd" 2>/dev/null | grep -q 'anon_inode:gpio-line'
}
inactive() { [ "$(unit_prop "$unit" ActiveState)" = inactive ]; }
ran() { [ "$( (cat "$1" 2>/dev/null || true) | wc -l)" -eq "$2" ]; }
# within_1s FROM TO: TO (us) came after FROM, by 1 s at most.
within_1s() { [ "$1" -gt 0 ] && [ "$2" -ge "$1" ] && [ $(($2 - $1)) -le 1000000 ]; }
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
# press_release WHAT RUNS-FILE N: a press and release run the script, the
# Nth time.
press_release() {
  require "$1: a press is driven" cp2112 gpio "$button" 0
  sleep 0.2
  check "$1: the press runs no script" ran "$2" $(($3 - 1))
  require "$1: a release is driven" cp2112 gpio "$button" 1
  check "$1: the release runs the script" wait_until 10 ran "$2" "$3"
}
# unplug NAME: the bridge removed with the watcher on its lines; sets
# unplugged and gone, the monotonic times (us) of the removal's start and
# of the kernel's removal event of the chip. NAME.kernel keeps what the
# kernel said. The scenario ends when the bridge cannot go: each later plug
# would wait behind it.
unplug() {
  local monitor
  kernel_lines=$(dmesg | wc -l)
  stdbuf -oL udevadm monitor --kernel --subsystem-match=gpio > "$1.udev" &
  monitor=$!
  wait_until 5 grep -q '^KERNEL - ' "$1.udev"
  unplugged=$(now_mono_us)
  systemctl stop --no-block cp2112sim.service
  if ! wait_until 10 cp2112_gone; then
    check "$1: the bridge goes" false
    ps -eo pid,stat,wchan:32,comm | awk '$2 ~ /^D/'
    kill "$monitor"
    # The watcher's end lets the removal go on, and the later scenarios
    # plug a bridge again.
    systemctl kill "$unit" 2>/dev/null
    [ -z "${plain_watch:-}" ] || pkill -P "$plain_watch"
    exit 1
  fi
  check "$1: no task stays in state D" wait_until 5 no_task_in_d
  wait_until 5 grep -q ' remove .*/gpiochip[0-9]* (gpio)$' "$1.udev"
  kill -INT "$monitor"
  wait "$monitor"
  gone=$(sed -n 's|^KERNEL\[\([0-9]*\)\.\([0-9]*\)\] remove .*/gpiochip[0-9]* (gpio)$|\1\2|p' "$1.udev" | head -n 1)
  check "$1: the kernel removed the chip" test -n "$gone"
  gone=${gone:-0}
  dmesg | tail -n +$((kernel_lines + 1)) > "$1.kernel"
  keep "$1.kernel" "$1.udev"
  figure "kernel warnings at the unplugging, $1" "$(grep -c 'WARNING:' "$1.kernel")" lines
}
# deactivated: the monotonic time (us) of the unit's "Deactivated
# successfully." since the journal's mark, empty if none.
deactivated() {
  journal_since_mark -u "$unit" -o json | python3 -c 'import json, sys
for line in sys.stdin:
    entry = json.loads(line)
    if entry.get("MESSAGE") == f"{sys.argv[1]}: Deactivated successfully.":
        print(entry["__MONOTONIC_TIMESTAMP"])
        break' "$unit"
}

# The instance: plugged and unplugged while it watches.
first_pid=0
rm -f "$runs"
for cycle in $(seq "$cycles"); do
  what="unit cycle $cycle"
  require "$what: the bridge is plugged" cp2112_start
  check "$what: the chip's device unit is active" wait_until 10 systemctl is-active -q "$device"
  require "$what: the watcher holds its lines" wait_until 10 holding
  check "$what: the bridge saw the reset pulse" wait_until 10 pulsed
  plugged_figures "$cycle"
  pid=$(unit_prop "$unit" MainPID)
  check "$what: it is a new watcher" test "$pid" != "$first_pid"
  first_pid=$pid
  press_release "$what" "$runs" "$cycle"
  journal_mark
  unplug "unit-$cycle"
  check "$what: the unit is inactive" wait_until 5 inactive
  stopped=$(deactivated)
  check "$what: deactivated successfully (not failed)" test -n "$stopped"
  stopped=${stopped:-0}
  check "$what: within 1 s of its chip's going" within_1s "$gone" "$stopped"
  figure "unplug to unit inactive, unit cycle $cycle" "$(((stopped - unplugged) / 1000))" ms
  figure "chip gone to unit inactive, unit cycle $cycle" "$(((stopped - gone) / 1000))" ms
  if journal_since_mark -u "$unit" -o cat | grep -q '^Stopping '; then
    echo "$what: systemd's stop came first"
  else
    echo "$what: the watcher's own end came first"
  fi
done
journalctl -q -b -u "$unit" -o short-monotonic --no-pager > unit-journal
keep unit-journal
check "the unit started once per plug, never failed nor restarted" sh -c "[ \$(grep -c ': Started ' unit-journal) -eq $cycles ] &&
  ! grep -qE 'Failed|failed|Scheduled restart' unit-journal"

# A plain process on the same lines, the instance disabled.
systemctl disable --quiet "$unit"
systemctl daemon-reload
plain_runs=$PWD/runs
printf '#!/bin/sh\necho run >> %s\n' "$plain_runs" > reset-script
chmod 0755 reset-script
for cycle in $(seq "$cycles"); do
  what="plain cycle $cycle"
  require "$what: the bridge is plugged" cp2112_start
  rm -f "plain-$cycle.end"
  (
    shieldwatch -vv -c cp2112_gpio -i "$button" -o "$reset" -s ./reset-script > "plain-$cycle.out" 2> "plain-$cycle.err"
    echo "$? $(now_mono_us)" > "plain-$cycle.end"
  ) &
  plain_watch=$!
  require "$what: the watcher holds its lines" wait_until 10 grep -q '^Edge line:' "plain-$cycle.out"
  press_release "$what" "$plain_runs" "$cycle"
  unplug "plain-$cycle"
  check "$what: the watcher ends" wait_until 5 test -s "plain-$cycle.end"
  read -r status ended < "plain-$cycle.end" || status=none ended=0
  figure "unplug to watcher ended, plain cycle $cycle" "$(((ended - unplugged) / 1000))" ms
  figure "chip gone to watcher ended, plain cycle $cycle" "$(((ended - gone) / 1000))" ms
  check "$what: within 1 s of its chip's going" within_1s "$gone" "$ended"
  check "$what: with status 2" test "$status" = 2
  check "$what: saying that its chip has gone" grep -qE \
    '^gpiochip[0-9]+ \[cp2112_gpio\]: the chip has gone \(unplugged or its driver unbound\)$' "plain-$cycle.err"
  keep "plain-$cycle.err"
  wait
done

check "the instance stayed inactive" test "$(unit_prop "$unit" ActiveState)" = inactive
# What the kernel said: its warnings remain (see shieldwatch(8)); no hang.
sleep 2
dmesg | tail -n +$((kernel_start + 1)) > kernel
keep kernel
figure "kernel warning lines, all unplugs" "$(grep -c 'WARNING:' kernel)" lines
# Each kind once, with its count.
grep -E 'remove_proc_entry:|REMOVING GPIOCHIP|blocked for more than|BUG:' kernel |
  sed 's/^\[[ 0-9.]*\] //; s/gpiochip[0-9]*/gpiochipN/; s|irq/[0-9]*|irq/N|' | sort | uniq -c
check "no task was reported hung" sh -c "! grep -q 'blocked for more than' kernel"
check "the kernel did not oops" sh -c "! grep -qE 'BUG:|Oops' kernel"
