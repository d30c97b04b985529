# shieldwatch on the kernel's GPIO character device: the installed program
# with -c on the emulated CP2112 bridge's chip (served by hid-cp2112), found
# by its label. Shows the pulse as the bridge saw it, press and release
# driven from outside with the script run once per release and never at a
# press, the kernel's answer to a debounce on this chip, a line held by
# another requester and by sysfs, the lines free again once the watcher has
# gone, and an instance of shieldwatch-chip@.service, which ends by itself
# when the bridge is unplugged under it. Measures idle system calls, PSS,
# release to script from the event's kernel time stamp, and the instance's
# exposure score.
# timeout: 300
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

require "the emulated bridge registers its GPIO lines" cp2112_start
chip=cp2112_gpio
runs=$PWD/runs

# The script stamps CLOCK_MONOTONIC, the clock of the kernel's event stamps,
# and the wall clock, the bridge's.
cat > stamp.c <<'C'
#include <stdio.h>
#include <time.h>
int main(void) {
  struct timespec m, r;
  clock_gettime(CLOCK_MONOTONIC, &m);
  clock_gettime(CLOCK_REALTIME, &r);
  printf("%lld%09ld %lld.%09ld\n", (long long)m.tv_sec, m.tv_nsec, (long long)r.tv_sec, r.tv_nsec);
  return 0;
}
C
require "the stamp tool builds" g++ -x c -O2 -o stamp stamp.c
printf '#!/bin/sh\n%s/stamp >> %s\n' "$PWD" "$runs" > reset
chmod 0755 reset

levels() { cp2112 trace "$1" | awk '{ printf "%s%s", sep, $2; sep = " " }'; }
runs() { [ -e "$runs" ] && wc -l < "$runs" || echo 0; }
runs_are() { [ "$(runs)" -eq "$1" ]; }
said() { grep -cxF "$2" "$1"; }
said_times() { [ "$(said "$2" "$3")" -eq "$1" ]; }

# The watcher itself, verbose: its events carry the kernel's stamps.
shieldwatch -vv -c "$chip" -i 1 -o 0 -s ./reset > watch.out 2> watch.err &
watcher=$!
require "the watcher takes the idle level from the chip" wait_until 30 grep -qxF "Gpio val:49" watch.out
check "it names the chip's device and lines" grep -q '^Output line:/dev/gpiochip[0-9]* line 0 driven 0, then 1$' watch.out
check "the output line showed idle high, then the low-high pulse" [ "$(levels 0)" = "1 0 1" ]
check "no sysfs export was made" [ -z "$(ls -d /sys/class/gpio/gpio[0-9]* 2>/dev/null)" ]

total=0 driven_total=0
for round in 1 2; do
  require "press $round is driven" cp2112 gpio 1 0
  check "press $round is seen" wait_until 20 said_times "$round" watch.out "Sketch Reset button pressed:"
  check "press $round runs no script" runs_are $((round - 1))
  require "release $round is driven" cp2112 gpio 1 1
  check "release $round runs the reset script once" wait_until 20 runs_are "$round"
  check "release $round is reported" wait_until 20 said_times "$round" watch.out "Sketch Reset button released: Calling ./reset"
  stamped=$(grep '^Edge event received : rising at ' watch.out | tail -n 1 | awk '{ print $7 }')
  ran=$(tail -n 1 "$runs" | cut -d' ' -f1)
  # And as the sysfs scenario measures it: from the bridge's change, which
  # the driver's 40 ms poll finds first.
  driven=$(cp2112 trace 1 | tail -n 1 | cut -d' ' -f1)
  ran_wall=$(tail -n 1 "$runs" | cut -d' ' -f2)
  echo "release $round: kernel stamp $stamped ns, script at $ran ns; driven at $driven, script at $ran_wall"
  total=$((total + (ran - stamped) / 1000))
  driven_total=$(awk -v a="$driven" -v b="$ran_wall" -v t="$driven_total" 'BEGIN { printf "%.0f", t + (b - a) * 1000 }')
done
figure shieldwatch-chip-release-to-script "$((total / 2000))" ms
figure shieldwatch-chip-driven-release-to-script "$((driven_total / 2))" ms
check "no more script runs than releases" runs_are 2
check "nothing on standard error" [ ! -s watch.err ]

# Idle: in its poll of the line request, which looks again twice a second
# (Linux 6.1 wakes no poller when the chip goes).
idle_figures shieldwatch-chip "$watcher"

# Another requester of the lines is refused while the watcher holds them.
shieldwatch -c "$chip" -i 1 -o 0 -s ./reset > busy.out 2> busy.err
status=$?
check "a second watcher ends with status 1" [ "$status" -eq 1 ]
check "it names the busy line and its holder" grep -qE \
  '^gpiochip[0-9]+ \[cp2112_gpio\] line 0: cannot request it as an output: Device or resource busy \(held by "shieldwatch"\)$' busy.err
keep busy.err

cp2112_end_requester "$watcher"
wait "$watcher"
check "the watcher ended by its signal" [ $? -eq 143 ]
keep watch.out watch.err

# Its lines are free again: a new watcher gets both.
shieldwatch -vv -c "$chip" -i 1 -o 0 -s ./reset > again.out 2> again.err &
watcher=$!
check "the lines are free again once the watcher has gone" wait_until 30 grep -qxF "Gpio val:49" again.out
check "the output line was pulsed again" [ "$(levels 0)" = "1 0 1 0 1" ]
cp2112_end_requester "$watcher"
wait "$watcher"
keep again.err

# Debounce on this chip: hid-cp2112 has no debounce of its own, and the
# kernel's software debouncer wants a hard interrupt, which the driver's
# poll does not give (its interrupts are nested in the poll's thread).
shieldwatch -c "$chip" -d 20 -i 1 -o 0 -s ./reset > debounce.out 2> debounce.err &
watcher=$!
if wait_until 10 eval "! kill -0 $watcher 2>/dev/null || grep -q . debounce.err"; then :; fi
if kill -0 "$watcher" 2>/dev/null && [ ! -s debounce.err ]; then
  echo "the kernel debounces line 1 of the bridge"
  figure shieldwatch-chip-debounce-on-cp2112 1 accepted
  for level in 0 1 0 1 0; do cp2112 gpio 1 "$level"; done
  check "a burst is one press" wait_until 20 grep -qxF "Sketch Reset button pressed:" debounce.out
  for level in 1 0 1 0 1; do cp2112 gpio 1 "$level"; done
  check "and one release" wait_until 20 runs_are 3
  cp2112_end_requester "$watcher"
  wait "$watcher"
else
  wait "$watcher"
  status=$?
  cat debounce.err
  figure shieldwatch-chip-debounce-on-cp2112 0 accepted
  check "a refused debounce ends it with status 1" [ "$status" -eq 1 ]
  check "and says that the chip cannot debounce the line, and why" grep -qE \
    '^gpiochip[0-9]+ \[cp2112_gpio\] line 1: the chip cannot debounce it \(20 ms\): ' debounce.err
  check "no script ran" runs_are 2
fi
keep debounce.err

# A line the kernel holds for sysfs is refused the same way.
base=$CP2112_GPIO_BASE
echo $((base + 5)) > /sys/class/gpio/export
shieldwatch -c "$chip" -i 5 -o 0 -s ./reset 2> sysfs.err
status=$?
# Never armed for edges, so it may go again safely.
echo $((base + 5)) > /sys/class/gpio/unexport
check "a line exported through sysfs is refused with status 1" [ "$status" -eq 1 ]
check "naming sysfs as its holder" grep -qE \
  '^gpiochip[0-9]+ \[cp2112_gpio\] line 5: cannot request it for both edges: Device or resource busy \(held by "sysfs"\)$' sysfs.err
shieldwatch -c "$chip" -i 8 -o 0 -s ./reset 2> range.err
check "a line beyond the chip's eight is refused, naming it" grep -qE \
  '^gpiochip[0-9]+ \[cp2112_gpio\]: no line 8: the chip has 8 lines$' range.err
shieldwatch -c cp2110_gpio -i 1 -o 0 -s ./reset 2> nochip.err
check "a chip label that no chip has is refused" grep -qxF \
  "No GPIO chip cp2110_gpio: no such device, device name or chip label" nochip.err
keep sysfs.err range.err nochip.err

# The shipped template in this mode, configured by a drop-in.
# The unit's /tmp is its own: its script writes below /run.
unit=shieldwatch-chip@acc.service
dropin=/etc/systemd/system/$unit.d
unit_runs=/run/shieldwatch-chip-acc.runs
mkdir -p /etc/shieldwatch "$dropin"
printf '#!/bin/sh\necho run >> %s\n' "$unit_runs" > /etc/shieldwatch/acc-reset
chmod 0755 /etc/shieldwatch/acc-reset
rm -f "$unit_runs"
cat > "$dropin/lines.conf" <<CONF
[Service]
Environment=SHIELD_RESET_CHIP=$chip SHIELD_RESET_INPUT=1 SHIELD_RESET_OUTPUT=0
CONF
at_exit systemctl daemon-reload
at_exit rm -rf "$dropin" /etc/shieldwatch/acc-reset "$unit_runs"
# Run after the bridge has gone (cp2112_stop comes last): the watcher
# itself is never ended before.
at_exit systemctl reset-failed "$unit"
unit_ended() { [ "$(unit_prop "$unit" ActiveState)" = inactive ]; }
systemctl daemon-reload
unit_said() { [ "$(journalctl -q -b -u "$unit" -o cat | grep -cxF "$2")" -eq "$1" ]; }
pulses_are() { [ "$(levels 0 | wc -w)" -eq "$1" ]; }
pulses=$(levels 0 | wc -w)
unit_runs() { [ -e "$unit_runs" ] && [ "$(wc -l < "$unit_runs")" -eq "$1" ]; }
require "the instance starts" systemctl start "$unit"
check "it pulses the output line" wait_until 30 pulses_are $((pulses + 2))
# The pulse comes before the button's request; then the edges are queued.
sleep 1
require "a press is driven" cp2112 gpio 1 0
check "the press reaches the journal" wait_until 20 unit_said 1 "Sketch Reset button pressed:"
require "a release is driven" cp2112 gpio 1 1
check "the release runs the script" wait_until 20 unit_runs 1
check "and reaches the journal" wait_until 20 unit_said 1 "Sketch Reset button released: Calling /etc/shieldwatch/acc-reset"
check "the instance is active" systemctl is-active -q "$unit"
figure shieldwatch-chip-unit-exposure "$(systemd-analyze security --no-pager "$unit" 2>/dev/null |
  sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')" score

# Unplugged under the instance, which nothing binds to the bridge: the
# watcher sees its chip go and ends, and the instance is inactive, not
# failed.
journal_mark
cp2112_stop
check "the bridge has gone with the instance on its lines" cp2112_gone
check "the instance ends by itself" wait_until 5 unit_ended
unit_said_since() { journal_since_mark -u "$unit" -o cat | grep -qE "$1"; }
check "saying that its chip has gone" unit_said_since \
  '^gpiochip[0-9]+ \[cp2112_gpio\]: the chip has gone \(unplugged or its driver unbound\)$'
check "deactivated successfully, not failed" unit_said_since "^$unit: Deactivated successfully\.$"
journalctl -q -b -u "$unit" > journal
keep journal
