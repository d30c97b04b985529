# shieldwatch on real sysfs GPIO: an instance of the shipped
# shieldwatch@.service, configured by a drop-in, watches line 1 of the
# emulated CP2112 bridge and pulses line 0. Shows the export, the pulse as
# the line showed it, press and release driven from outside, the reset
# script run once per release and never at a press, the journal lines as
# they happen; measures idle system calls, release-to-script latency, PSS.
# timeout: 240
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

unit=shieldwatch@acc.service
dropin=/etc/systemd/system/$unit.d
script=/etc/shieldwatch/acc-reset
runs=/run/shieldwatch-acc.runs

require "the emulated bridge registers its GPIO lines and I2C adapter" cp2112_start
out=$CP2112_GPIO_BASE
in=$((CP2112_GPIO_BASE + 1))

mkdir -p /etc/shieldwatch "$dropin"
printf '#!/bin/sh\ndate +%%s.%%N >> %s\n' "$runs" > "$script"
chmod 0755 "$script"
rm -f "$runs"
cat > "$dropin/lines.conf" <<CONF
[Service]
Environment=SHIELD_RESET_INPUT=$in SHIELD_RESET_OUTPUT=$out
Environment=SHIELD_RESET_SCRIPT=$script
CONF
at_exit rm -rf "$dropin" "$script" "$runs"
at_exit systemctl daemon-reload
at_exit systemctl stop "$unit"
systemctl daemon-reload

gpio_is() { [ "$(cat "/sys/class/gpio/gpio$1/$2" 2>/dev/null)" = "$3" ]; }
levels() { cp2112 trace "$1" | awk '{ printf "%s%s", sep, $2; sep = " " }'; }
runs() { [ -e "$runs" ] && wc -l < "$runs" || echo 0; }
runs_are() { [ "$(runs)" -eq "$1" ]; }
# The instance is new in this boot: its lines since boot are this run's.
said_times() { [ "$(journalctl -q -b -u "$unit" -o cat | grep -cxF "$2")" -eq "$1" ]; }

require "the instance starts" systemctl start "$unit"
require "the input line is armed for both edges" wait_until 30 gpio_is "$in" edge both
check "the output line is exported as an output" gpio_is "$out" direction out
check "the output line is left high" gpio_is "$out" value 1
check "the output line showed idle high, then the low-high pulse" [ "$(levels 0)" = "1 0 1" ]
check "the input line is exported as an input" gpio_is "$in" direction in
check "the input line reads its idle level 1" gpio_is "$in" value 1
check "the unit is active" systemctl is-active -q "$unit"

# Two presses: each release, not the press, runs the script once.
total=0
for round in 1 2; do
  require "press $round is driven" cp2112 gpio 1 0
  check "press $round reaches the journal as it happens" wait_until 20 said_times "$round" "Sketch Reset button pressed:"
  check "press $round runs no script" runs_are $((round - 1))
  require "release $round is driven" cp2112 gpio 1 1
  check "release $round runs the reset script once" wait_until 20 runs_are "$round"
  check "release $round reaches the journal" wait_until 20 said_times "$round" "Sketch Reset button released: Calling $script"
  check "press $round is reported once" said_times "$round" "Sketch Reset button pressed:"
  released=$(cp2112 trace 1 | tail -n 1 | cut -d' ' -f1)
  ran=$(tail -n 1 "$runs")
  echo "release $round: driven at $released, script ran at $ran"
  total=$(awk -v a="$released" -v b="$ran" -v t="$total" 'BEGIN { printf "%.0f", t + (b - a) * 1000 }')
done
figure shieldwatch-release-to-script "$((total / 2))" ms
check "no more script runs than releases" runs_are 2

# Idle: waiting in select() with no edge to come.
pid=$(unit_prop "$unit" MainPID)
idle_figures shieldwatch "$pid"
journalctl -q -b -u "$unit" > journal
keep journal
check "the instance stops on request" systemctl stop "$unit"
check "nothing of it is left running" [ "$(unit_prop "$unit" ActiveState)" = inactive ]
