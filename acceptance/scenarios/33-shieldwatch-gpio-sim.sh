# shieldwatch's chip mode (-c) on the kernel's own GPIO: chips of the
# kernel's simulator (gpio-sim, built for this kernel) made in configfs, the
# button pressed and released by pulling its line up and down. The fast
# tests' behaviour tables run here against the kernel: the lines by name and
# by offset, the reset pulse, press and release with the script run once per
# release, both edges, a debounce (the kernel's software debouncer, which
# gpio-sim's hard interrupts allow), a second watcher refused, a label that
# two chips share refused, a line that another consumer holds, and the line
# faults that end it; no fault leaves a line held. Last, a chip unregistered
# under a watcher, which ends with status 2.
# timeout: 180
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/gpio-sim/gpio-sim.sh"

require "the kernel's GPIO simulator loads" gpio_sim_load
check "it was built for this kernel" test "$(modinfo -F vermagic "$ACCEPTANCE_DIR/gpio-sim/gpio-sim.ko" |
  cut -d ' ' -f 1)" = "$(uname -r)"

# The shield's chip: line 0 the button, 1 the reset, 2 a name that reads as
# a number, 5 held by a kernel consumer. Two more chips share a label.
require "the shield's chip is made" gpio_sim_device shield velmar_sim 8 button reset -5v "" "" held
require "its line 5 is hogged" gpio_sim_hog shield 5 interrupt
require "the shield's chip goes live" gpio_sim_live shield
chip=$SIM_CHIP lines=$SIM_LINES
for twin in twin1 twin2; do
  require "$twin is made" gpio_sim_device "$twin" velmar_twin 2 button reset
  require "$twin goes live" gpio_sim_live "$twin"
done
echo "shield's chip $chip ($lines)"

runs=$PWD/runs
printf '#!/bin/sh\necho run >> %s\n' "$runs" > reset
chmod 0755 reset
runs() { [ -e "$runs" ] && wc -l < "$runs" || echo 0; }
runs_are() { [ "$(runs)" -eq "$1" ]; }
said() { grep -cxF "$2" "$1"; }
said_times() { [ "$(said "$2" "$3")" -eq "$1" ]; }
held() { [ "$(gpio_sim_held_by shieldwatch)" -eq "$1" ]; }
pressed="Sketch Reset button pressed:"
released="Sketch Reset button released: Calling ./reset"

# watch NAME ARG...: a watcher in the background, its output in NAME.out
# and NAME.err; ready once it holds both lines and took the idle level.
watch() {
  local name=$1
  shift
  shieldwatch "$@" -s ./reset > "$name.out" 2> "$name.err" &
  watcher=$!
  wait_until 20 held 2 && wait_until 20 grep -q '^Gpio val:' "$name.out"
}
end_watch() {
  kill "$watcher" && wait "$watcher"
  watcher=
  wait_until 10 held 0
}
at_exit eval '[ -z "$watcher" ] || kill "$watcher"'
watcher=

# By name, idle low: the reset pulsed and kept high, two presses and
# releases, the script once per release and never at a press; a second
# watcher of the same lines refused.
gpio_sim_pull "$lines" 0 0
require "a watcher of the lines by name starts" watch byname -vv -c velmar_sim -i button -o reset
check "it names the chip's device and lines" grep -qxF "Output line:/dev/$chip line 1 driven 0, then 1" byname.out
check "the reset line is high" test "$(gpio_sim_value "$lines" 1)" = 1
check "the idle level is low" grep -qxF "Gpio val:48" byname.out
for round in 1 2; do
  gpio_sim_pull "$lines" 0 1
  check "press $round is seen" wait_until 10 said_times "$round" byname.out "$pressed"
  check "press $round runs no script" runs_are $((round - 1))
  gpio_sim_pull "$lines" 0 0
  check "release $round runs the script once" wait_until 10 runs_are "$round"
  check "release $round is reported" wait_until 10 said_times "$round" byname.out "$released"
done
shieldwatch -c velmar_sim -i button -o reset -s ./reset > second.out 2> second.err
check "a second watcher ends with status 1" test $? -eq 1
check "naming the busy line and its holder" test "$(cat second.err)" = \
  "$chip [velmar_sim] line 1: cannot request it as an output: Device or resource busy (held by \"shieldwatch\")"
check "the first one still holds its lines" held 2
check "both edges, each stamped and numbered from 1" grep -qE \
  '^Edge event received : falling at [0-9]+ ns seqno 4$' byname.out
check "nothing on standard error" test ! -s byname.err
check "the watcher ends at its signal" end_watch
keep byname.out byname.err second.err

# By offset on the chip's device name, idle high: the trace at level 2 as
# the fast tests expect it, line for line; a press and release in two
# writes back to back are both edges, one press, one release.
gpio_sim_pull "$lines" 0 1
require "a watcher of the lines by offset starts" watch byoffset -vv -c "$chip" -i 0 -o 1
gpio_sim_pull "$lines" 0 0
wait_until 10 said_times 1 byoffset.out "$pressed"
gpio_sim_pull "$lines" 0 1
check "the release runs the script" wait_until 10 runs_are 3
gpio_sim_pull "$lines" 0 0
gpio_sim_pull "$lines" 0 1
check "a quick press and release run it once more" wait_until 10 runs_are 4
sleep 1
check "and no more" runs_are 4
trace=$(printf '%s\n' "Output line:/dev/$chip line 1 driven 0, then 1" \
  "Edge line:/dev/$chip line 0, debounce 0 ms" "Gpio val:49" \
  "Edge event received : falling at [0-9]+ ns seqno 1" "Gpio val:48" "$pressed" \
  "Edge event received : rising at [0-9]+ ns seqno 2" "Gpio val:49" "$released" \
  "Edge event received : falling at [0-9]+ ns seqno 3" "Gpio val:48" "$pressed" \
  "Edge event received : rising at [0-9]+ ns seqno 4" "Gpio val:49" "$released")
check "the level-2 trace is the fast tests'" python3 -c 'import re, sys
sys.exit(0 if re.fullmatch(sys.argv[1], open(sys.argv[2]).read()) else 1)' "$trace"$'\n' byoffset.out
check "the watcher ends at its signal" end_watch
keep byoffset.out byoffset.err

# A debounce of 100 ms: gpio-sim has none of its own, and its interrupts
# are hard ones, so the kernel debounces in software. Five changes within
# the period are one press, five more one release.
gpio_sim_pull "$lines" 0 0
if watch debounce -vv -c velmar_sim -d 100 -i button -o reset; then
  figure gpio-sim-debounce 1 accepted
  check "the debounce is the kernel's" grep -qxF "Edge line:/dev/$chip line 0, debounce 100 ms" debounce.out
  burst() {
    local start level
    start=$(now_us)
    for level in "$@"; do gpio_sim_pull "$lines" 0 "$level"; done
    figure "gpio-sim debounce burst of $#" $((($(now_us) - start) / 1000)) ms
  }
  burst 1 0 1 0 1
  check "a burst is one press" wait_until 10 said_times 1 debounce.out "$pressed"
  burst 0 1 0 1 0
  check "and one release" wait_until 10 runs_are 5
  sleep 1
  check "one run" runs_are 5
  check "seen as two edges" test "$(grep -c '^Edge event received' debounce.out)" -eq 2
  check "the watcher ends at its signal" end_watch
else
  figure gpio-sim-debounce 0 accepted
  check "a refused debounce ends it with status 1" eval 'wait "$watcher"; [ $? -eq 1 ]'
  watcher=
fi
keep debounce.out debounce.err

# Faults that end the watcher with status 1 and their message, before the
# button's line is watched; none leaves a line held.
refused() {
  local what=$1 expected=$2 status
  shift 2
  shieldwatch "$@" -s ./reset > refused.out 2> refused.err
  status=$?
  check "$what: status 1" test "$status" -eq 1
  check "$what: its message" test "$(cat refused.err)" = "$expected"
  [ "$(cat refused.err)" = "$expected" ] || { echo "expected: $expected"; echo "got:"; cat refused.err; }
  check "$what: nothing on standard output" test ! -s refused.out
  check "$what: no line left held" wait_until 5 held 0
}
# The chips present: the simulator's alone (the bridge is away), in the
# order of their numbers.
check "the simulator's chips are all the chips" test "$(ls /dev/gpiochip* | wc -l)" -eq 3
chips_present() {
  local bank
  for bank in "$GPIO_SIM_CONFIG"/*/bank0; do
    echo "$(cat "$bank/chip_name") $(cat "$bank/label") $(cat "$bank/num_lines")"
  done | sort -V | awk '{ printf "  %s [%s] (%s lines)\n", $1, $2, $3 }'
}
refused "a label that two chips share" "More than one GPIO chip is labelled velmar_twin; the chips present:
$(chips_present)" -c velmar_twin -i button -o reset
refused "a line held by a kernel consumer" \
  "$chip [velmar_sim] line 5: cannot request it for both edges: Device or resource busy (held by \"interrupt\")" \
  -c velmar_sim -i held -o reset
refused "no such line name" "$chip [velmar_sim]: no line buton: neither an offset nor a line name" \
  -c velmar_sim -i buton -o reset
refused "an offset beyond the chip" "$chip [velmar_sim]: no line 8: the chip has 8 lines" \
  -c velmar_sim -i 8 -o reset
refused "an offset and a name of one line" \
  "$chip [velmar_sim] line 1: the input (-i 1) and the output (-o reset) are the same line" \
  -c velmar_sim -i 1 -o reset

# A line name that reads as a number is a name.
require "a watcher with the output named -5v starts" watch named -c velmar_sim -vv -i button -o -5v
check "line 2 is the reset, driven high" test "$(gpio_sim_value "$lines" 2)" = 1
check "the watcher ends at its signal" end_watch

# Unregistered while watched, as a bridge unplugged: the removal goes
# through, and the watcher finds its chip gone at its next look (Linux 6.1
# wakes no poller) and ends with status 2 and its message.
require "a chip to unplug is made" gpio_sim_device gone velmar_gone 2 button reset
require "it goes live" gpio_sim_live gone
gone_chip=$SIM_CHIP
(
  shieldwatch -vv -c velmar_gone -i button -o reset -s ./reset > gone.out 2> gone.err
  echo "$? $(now_us)" > gone.end
) &
gone_watch=$!
require "a watcher holds its lines" wait_until 20 grep -q '^Edge line:' gone.out
kernel_lines=$(dmesg | wc -l)
unplugged=$(now_us)
(gpio_sim_unlive gone && touch unlive.done) &
if ! wait_until 10 test -e unlive.done; then
  check "the chip's removal goes through" false
  ps -eo pid,stat,wchan:32,comm | awk '$2 ~ /^D/'
  # Its end lets the removal go on, and the scenario end.
  pkill -P "$gone_watch"
  exit 1
fi
check "the watcher ends" wait_until 5 test -s gone.end
read -r status ended < gone.end || status=none ended=0
figure "gpio-sim chip gone to watcher ended" $(((ended - unplugged) / 1000)) ms
check "with status 2" test "$status" = 2
check "saying that its chip has gone" test "$(cat gone.err)" = \
  "$gone_chip [velmar_gone]: the chip has gone (unplugged or its driver unbound)"
check "no task stays in state D" wait_until 5 no_task_in_d
wait
dmesg | tail -n +$((kernel_lines + 1)) > gone.kernel
keep gone.out gone.err gone.kernel
figure "gpio-sim kernel warnings at the chip's going" "$(grep -c 'WARNING:' gone.kernel)" lines
figure "gpio-sim irq threads of shieldwatch left" "$(ps -eo comm= | grep -c '^irq/.*-shieldwa')" threads
