# pulsekeeper under systemd's real software watchdog: the shipped unit active
# and the marker there after boot; the marker removed leads to the hang text
# in `systemctl status` and the journal, the watchdog timeout, the SIGABRT
# kill, a restart and a new marker. The hang text is journalled at priority
# crit, below the emerg lines that journald broadcasts, so a logged-in
# terminal gets nothing while an emerg line of another program reaches it.
# timeout: 180
. "$ACCEPTANCE_DIR/lib.sh"

unit=pulsekeeper.service
marker=/tmp/pulsekeeper.tmp
hang_text="TEMP file disappeared, falling in hang mode"

check "the unit is active after boot" systemctl is-active -q "$unit"
check "the marker is there" test -f "$marker"
check "the marker begins with A" test "$(head -c 1 "$marker")" = A
check "the marker is root's, mode 0644" test "$(stat -c '%U %a' "$marker")" = "root 644"
check "the watchdog is set to 10 s" test "$(unit_prop "$unit" WatchdogUSec)" = 10s

pid=$(unit_prop "$unit" MainPID)
timeout -s INT 10 strace -qq -p "$pid" -o idle.trace 2>/dev/null || true
keep idle.trace
figure "pulsekeeper system calls in 10 s" \
  "$(grep -cvE 'restart_syscall|resumed>|<unfinished \.\.\.>$|\+\+\+|--- SIG' idle.trace)" calls
figure "pulsekeeper PSS" "$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")" kB

# An operator logged in on a terminal, as on the serial console.
terminal=$ACCEPTANCE_DIR/tools/terminal.py
cp -a /run/utmp utmp.before
at_exit cp -a utmp.before /run/utmp
mkfifo terminal.in
python3 "$terminal" terminal.out < terminal.in > terminal.ready 2> terminal.err &
terminal_pid=$!
exec 4> terminal.in
close_terminal() {
  exec 4>&-
  wait "$terminal_pid" 2>/dev/null || true
}
at_exit close_terminal
require "an operator's terminal is logged in" wait_until 10 grep -q '^ready ' terminal.ready

restarts=$(unit_prop "$unit" NRestarts)
journal_mark
removed=$(now_us)
rm "$marker"

# Hanging: the status line says so until the watchdog strikes.
hanging() {
  test "$(unit_prop "$unit" StatusText)" = "$hang_text"
}
check "systemctl status shows the hang text" wait_until 15 hanging
systemctl status --no-pager "$unit" > status-hanging || true
keep status-hanging
check "the status output has it" grep -qF "Status: \"$hang_text\"" status-hanging

restarted() {
  [ "$(unit_prop "$unit" NRestarts)" -gt "$restarts" ] &&
    [ "$(unit_prop "$unit" MainPID)" != "$pid" ] && [ -e "$marker" ]
}
check "the service is restarted with a new marker" wait_until 40 restarted
back=$(now_us)
figure "removal to restart" "$(((back - removed) / 1000))" ms
check "the new instance is active" wait_until 10 systemctl is-active -q "$unit"
check "the new marker begins with A" test "$(head -c 1 "$marker")" = A

journal_since_mark -u "$unit" -o cat > journal
journal_since_mark -u "$unit" -o cat -p crit..crit > journal-crit
journal_since_mark -u "$unit" -o cat -p emerg > journal-emerg
keep journal journal-crit journal-emerg
check "the journal has the hang text at priority crit" grep -qxF "$hang_text" journal-crit
check "and nothing of the unit at emerg" test ! -s journal-emerg
check "systemd reported the watchdog timeout" grep -q "Watchdog timeout (limit 10s)!" journal
check "it killed the hung instance with SIGABRT" \
  grep -q "Killing process $pid (pulsekeeper) with signal SIGABRT" journal
check "the instance ended by SIGABRT" grep -q "status=6/ABRT" journal
check "systemd scheduled the restart" grep -q "Scheduled restart job" journal

# The terminal saw nothing of the hang; an emerg line reaches it, so it
# would have.
check "the operator's terminal got no broadcast of the hang" \
  sh -c "! grep -q 'TEMP file' terminal.out"
logger -p user.emerg -t acceptance "emergency broadcast probe"
check "an emerg line is broadcast to that terminal" \
  wait_until 10 grep -q 'emergency broadcast probe' terminal.out
close_terminal
keep terminal.out
