# longpressd on a real evdev power key (a uinput device, /dev/input/event1),
# started by its device: with the device away from boot for a minute the
# watcher is never started and its unit writes nothing; plugged, the watcher
# runs within a second; a short press, long presses that start the stand-in
# setup tool once each with its argument, another reader that gets every
# record meanwhile in the i386 kernel's 16-byte layout; unplugged, the
# watcher ends with its one line and the unit goes inactive, with no start
# while the device is away; plugged again, a long press starts the tool. A
# "change" uevent of the device (udevadm trigger) leaves the watcher
# running. A device at event1 that cannot send the power key (a mouse)
# gets one warning that names it and the ACPI power button, which has the
# key, and the watcher watches it all the same.
# timeout: 300
. "$ACCEPTANCE_DIR/lib.sh"

unit=longpressd.service
node=/dev/input/event1
tool=/usr/bin/configure_velmar
powerkey=$ACCEPTANCE_DIR/tools/powerkey.py

# The board's setup tool is not ours: a stand-in reports each start, its
# arguments and the wall clock in ns on the unit's own output.
require "no setup tool is installed already" test ! -e "$tool"
printf '#!/bin/sh\necho "setup-standin $(date +%%s%%N) $*"\n' > "$tool"
chmod 0755 "$tool"
at_exit rm -f "$tool"

require "logind leaves the power key alone" sh -c \
  "busctl get-property org.freedesktop.login1 /org/freedesktop/login1 \
     org.freedesktop.login1.Manager HandlePowerKey | grep -qx 's \"ignore\"'"

# Nothing is at event1 at boot, nor for a minute after: no start, no line.
check "no device at $node at boot" test ! -e "$node"
up_a_minute() {
  [ "$(cut -d . -f 1 /proc/uptime)" -ge 60 ]
}
wait_until 70 up_a_minute
check "still no device at $node 60 s after boot" test ! -e "$node"
journalctl -b -u "$unit" -o cat --no-pager > boot-journal
keep boot-journal
figure "longpressd journal lines in the first minute without its device" \
  "$(wc -l < boot-journal)" lines
check "the unit wrote no line" test ! -s boot-journal
check "the watcher was never started" \
  test "$(unit_prop "$unit" ExecMainStartTimestampMonotonic)" = 0
check "the unit is inactive, not failed" test "$(unit_prop "$unit" ActiveState)" = inactive

# watching: the unit's main process holds the device open.
watching() {
  local pid
  pid=$(unit_prop "$unit" MainPID)
  [ "$pid" != 0 ] && [ "$(unit_prop "$unit" SubState)" = running ] &&
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q " -> $node\$"
}

# The key (start_key, lib.sh).
at_exit stop_key
# sent_ns N: the wall clock in ns of the Nth record sent (1 = first).
sent_ns() {
  sed -n 's/^sent [0-9-]* //p' key.out | sed -n "${1}p"
}
# hold SECONDS: a press, a hold, a release.
hold() {
  echo press >&3
  echo "wait $1" >&3
  echo release >&3
}
# journal_has PATTERN: the unit's entries since the mark match it.
journal_has() {
  journal_since_mark -u "$unit" -o cat | grep -q "$1"
}
standin_lines() {
  journal_since_mark -u "$unit" -o cat | grep '^setup-standin ' || true
}

# created_us: when the key device last appeared, on the monotonic clock.
created_us() {
  awk '$1 == "created" { us = int($2 / 1000) } END { print us }' key.out
}
# plugged_to_start: from the device's creation to the watcher's start, in ms.
plugged_to_start() {
  echo $((($(unit_prop "$unit" ExecMainStartTimestampMonotonic) - $(created_us)) / 1000))
}

journal_mark
require "the key device is created" start_key
require "the key device is $node" test "$(head -n 1 key.out)" = "$node"
check "the watcher starts, watching the device" wait_until 10 watching
first_pid=$(unit_prop "$unit" MainPID)
figure "device plugged to watcher started" "$(plugged_to_start)" ms
check "the watcher started within 1 s of the device" test "$(plugged_to_start)" -le 1000

python3 "$powerkey" read "$node" > reader.out 2>&1 &
reader=$!
at_exit kill "$reader"
require "the other reader has the device open" wait_until 10 grep -qx reading reader.out

# Short: well under a second. Long: 2.5 s, three times, for the latency.
hold 0.3
echo "wait 1.5" >&3
for _ in 1 2 3; do
  hold 2.5
  echo "wait 1.5" >&3
done
sent() {
  test "$(grep -c '^sent ' key.out)" = "$1"
}
check "all records were sent" wait_until 30 sent 8
sleep 1
standin_lines > standin
keep standin
check "three long presses started the tool three times" test "$(wc -l < standin)" = 3
check "the tool got its one argument" \
  test "$(awk '{ $1 = $2 = ""; print }' standin | sort -u | tr -d ' ')" = --enableOneTimeSetup
journal_since_mark -u "$unit" -o cat > journal
keep journal
check "each start came after the notice" test "$(grep -c \
  '^Velmar PWR button was pressed more than 2s, starting OOBE service\.\.$' journal)" = 3
check "the short press started nothing before the first long one" \
  test "$(awk '{ print $2 }' standin | head -n 1)" -gt "$(sent_ns 3)"
check "the watcher kept running" test "$(unit_prop "$unit" MainPID)" = "$first_pid"
check "a device with the key gives no warning" sh -c "! grep -q 'cannot send the power key' journal"
keep key.out

# Release to tool: from the release's write to the stand-in's clock reading.
for i in 1 2 3; do
  started=$(awk '{ print $2 }' standin | sed -n "${i}p")
  released=$(sent_ns $((2 * i + 2)))
  figure "release-to-tool #$i" "$(((started - released) / 1000))" us
done

kill "$reader"
wait "$reader" 2>/dev/null
keep reader.out
# The other reader's key records, in order: value and read size.
awk '$3 == 1 && $4 == 116 { print $5 }' reader.out | tr '\n' ' ' > reader.keys
check "the other reader got every key record" \
  test "$(cat reader.keys)" = "1 0 1 0 1 0 1 0 "
check "each key record was followed by its SYN report" \
  test "$(awk '$3 == 0 && $4 == 0' reader.out | wc -l)" = 8
check "every read brought whole 16-byte records" \
  awk '$1 == "partial" || $6 % 16 { bad = 1 } END { exit bad }' reader.out
now=$(date +%s)
check "the records carry the kernel's own time stamps (32-bit seconds)" \
  awk -v now="$now" 'NF == 6 { n++; if ($1 < now - 120 || $1 > now + 5 || $2 < 0 || $2 >= 1000000) bad = 1 }
                     END { exit bad || n == 0 }' reader.out

# Idle: what the watcher costs while nothing happens.
pid=$(unit_prop "$unit" MainPID)
timeout -s INT 10 strace -qq -p "$pid" -o idle.trace 2>/dev/null || true
figure "longpressd idle system calls in 10 s" \
  "$(grep -cvE 'restart_syscall|resumed>|<unfinished \.\.\.>$|\+\+\+|--- SIG' idle.trace)" calls
figure "longpressd PSS" "$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup")" kB

# The device goes away: the read fails, the watcher ends with 1 and its one
# line, the unit goes inactive and nothing starts while the device is away.
journal_mark
stop_key
check "the device is gone" wait_until 10 test ! -e "$node"
inactive() {
  test "$(unit_prop "$unit" ActiveState)" = inactive
}
check "the unit goes inactive" wait_until 10 inactive
restarts=$(unit_prop "$unit" NRestarts)
sleep 15
journal_since_mark -u "$unit" -o cat > away-journal
journal_since_mark -t longpressd -o cat > away-watcher
keep away-journal away-watcher
figure "longpressd journal lines while unplugged" "$(wc -l < away-journal)" lines
check "the watcher wrote one line, its read failure" test "$(cat away-watcher)" = \
  "Reading of /dev/input/event1 events failed: No such device"
check "the device's going is no failure of the unit" \
  sh -c "! grep -qE 'status=|Failed with result' away-journal"
check "the unit is still inactive after 15 s away" inactive
check "no start while the device was away" \
  sh -c "[ $(unit_prop "$unit" NRestarts) = $restarts ] && ! grep -q \"^Can't open\" away-journal"

require "the key device is created again" start_key
check "the watcher is back once the device is" wait_until 10 watching
check "it started within 1 s of the device again" test "$(plugged_to_start)" -le 1000
sleep 0.5
journal_mark
hold 2.5
check "a long press after the return starts the tool" \
  wait_until 15 journal_has '^setup-standin .* --enableOneTimeSetup$'

# A "change" uevent, as udevadm trigger sends, keeps the device's systemd
# tag, and so the watcher.
pid=$(unit_prop "$unit" MainPID)
udevadm trigger --settle --action=change "$node"
sleep 2
check "a change uevent leaves the watcher running" \
  sh -c "[ $(unit_prop "$unit" MainPID) = $pid ] && [ $(unit_prop "$unit" SubState) = running ]"

# A mouse at event1, as with the PC keyboard controller on: the watcher
# says once which device has the key, at warning priority, and watches on.
stop_key
require "the key device is gone before the mouse" wait_until 10 inactive
journal_mark
require "the mouse is created" start_key mouse
require "the mouse is $node" test "$(head -n 1 key.out)" = "$node"
check "the watcher starts on the mouse" wait_until 10 watching
mouse_pid=$(unit_prop "$unit" MainPID)
power=$(grep -l '^Power Button$' /sys/class/input/event*/device/name | head -n 1)
power=/dev/input/$(basename "$(dirname "$(dirname "$power")")")
warned="$node (\"Velmar mouse\") cannot send the power key (KEY_POWER), so no long press can come there; the key is on $power (\"Power Button\")"
check "the watcher warns that the mouse has no power key" \
  wait_until 10 journal_has 'cannot send the power key'
# Clicks: records that the watcher reads and drops.
hold 2.5
hold 0.2
check "the clicks were sent" wait_until 15 sent 4
sleep 1
journal_since_mark -u "$unit" -p warning..warning -o cat > mouse-journal
keep mouse-journal
check "one warning, naming the mouse and the power button" test "$(cat mouse-journal)" = "$warned"
check "the watcher watches the mouse on" \
  sh -c "[ $(unit_prop "$unit" MainPID) = $mouse_pid ] && [ $(unit_prop "$unit" SubState) = running ]"
only_the_warning() {
  ! journal_since_mark -t longpressd -o cat | grep -vxF -- "$warned"
}
check "nothing else from the watcher" only_the_warning
