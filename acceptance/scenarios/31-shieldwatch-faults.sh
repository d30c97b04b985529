# shieldwatch's faults under its shipped unit: an instance without its
# drop-in, and a reset script that is not executable, at start and once the
# watcher runs. Each gives one clear journal line and a unit state that
# tells what happened; nothing is restarted in a loop or left running.
# timeout: 240
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

# Each instance is new in this boot: its lines since boot are this run's.
said_times() { journalctl -q -b -u "$1" -o cat | grep -cxF "$2"; }
failed_with() {
  [ "$(unit_prop "$1" ActiveState)" = failed ] && [ "$(unit_prop "$1" Result)" = exit-code ] &&
    [ "$(unit_prop "$1" ExecMainStatus)" = 1 ]
}
# Fails once, says so once, and is not started again: the unit's restart
# delay is 2 s, so 6 s show a loop.
fails_once() {
  local unit=$1 message=$2
  # Whether the start job itself fails depends on whether the exit is seen
  # before the exec is reported: the state below is what counts.
  systemctl start "$unit"
  check "$unit: ends failed with status 1" wait_until 30 failed_with "$unit"
  sleep 6
  check "$unit: stays failed" failed_with "$unit"
  check "$unit: is not restarted" [ "$(unit_prop "$unit" NRestarts)" = 0 ]
  check "$unit: says \"$message\" once" [ "$(said_times "$unit" "$message")" -eq 1 ]
  systemctl status --no-pager "$unit"
  systemctl reset-failed "$unit"
}

# No drop-in: the unit's own -1 lines.
fails_once shieldwatch@nodropin.service "Shield reset input GPIO invalid or not specified (-1)"

# A script without execute permission, refused before any line is touched.
dropin=/etc/systemd/system/shieldwatch@noexec.service.d
mkdir -p /etc/shieldwatch "$dropin"
printf '#!/bin/sh\ntrue\n' > /etc/shieldwatch/noexec-reset
chmod 0644 /etc/shieldwatch/noexec-reset
printf '[Service]\nEnvironment=SHIELD_RESET_INPUT=2000 SHIELD_RESET_OUTPUT=2001\n' > "$dropin/lines.conf"
at_exit systemctl daemon-reload
at_exit rm -rf "$dropin" /etc/shieldwatch/noexec-reset
systemctl daemon-reload
fails_once shieldwatch@noexec.service "Invalid reset script path specified: Permission denied"
check "no line was exported for it" test ! -e /sys/class/gpio/gpio2000 -a ! -e /sys/class/gpio/gpio2001

# A script that loses its execute permission while the watcher runs: the
# watcher says why at the release, goes on, and the next release
# runs the script again once it may.
require "the emulated bridge registers its GPIO lines" cp2112_start
out=$CP2112_GPIO_BASE
in=$((CP2112_GPIO_BASE + 1))
unit=shieldwatch@late.service
dropin=/etc/systemd/system/$unit.d
script=/etc/shieldwatch/late-reset
runs=/run/shieldwatch-late.runs
printf '#!/bin/sh\necho run >> %s\n' "$runs" > "$script"
chmod 0755 "$script"
rm -f "$runs"
mkdir -p "$dropin"
printf '[Service]\nEnvironment=SHIELD_RESET_INPUT=%s SHIELD_RESET_OUTPUT=%s\n' "$in" "$out" > "$dropin/lines.conf"
at_exit rm -rf "$dropin" "$script" "$runs"
at_exit systemctl stop "$unit"
systemctl daemon-reload
runs() { [ -e "$runs" ] && wc -l < "$runs" || echo 0; }
runs_are() { [ "$(runs)" -eq "$1" ]; }
denied() { journalctl -q -b -u "$unit" -o cat | grep -q "$script: Permission denied"; }
said_times_is() { [ "$(said_times "$unit" "$2")" -eq "$1" ]; }
# Press N and its release, each once the watcher has seen the one before.
press_release() {
  cp2112 gpio 1 0 &&
    wait_until 20 said_times_is "$1" "Sketch Reset button pressed:" &&
    cp2112 gpio 1 1 &&
    wait_until 20 said_times_is "$1" "Sketch Reset button released: Calling $script"
}

require "$unit: starts" systemctl start "$unit"
require "$unit: arms its input line" wait_until 30 grep -sqx both "/sys/class/gpio/gpio$in/edge"
chmod 0644 "$script"
check "$unit: press and release are reported" press_release 1
check "$unit: the watcher names the script and the refusal" wait_until 20 denied
check "$unit: the script did not run" runs_are 0
check "$unit: the watcher goes on" systemctl is-active -q "$unit"
chmod 0755 "$script"
check "$unit: the next press and release are reported" press_release 2
check "$unit: the next release runs the script again" wait_until 20 runs_are 1
journalctl -q -b -u "$unit"
