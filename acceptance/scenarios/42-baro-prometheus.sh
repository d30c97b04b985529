# gy65-textfile.timer with Debian's prometheus-node-exporter as its package
# starts it: once enabled, the exporter serves the emulated bridge's sensor
# with the values of gy65-read --json; the sensor taken off the bridge gives
# gy65_up 0 and no stale series within one period, the sensor back its
# series again. The service runs as its own user, which writes the reading
# in its own state folder and can neither remove nor replace a file of the
# exporter's folder, where a root step links the reading; it logs nothing
# above info while all is well, at most 3 lines over 10 periods without the
# sensor and one line when it is back, and never ends failed. With the bus
# set by its adapter's name, the bridge unplugged gives gy65_up 0 under that
# name as quietly, and its series comes back when it is plugged in again.
# The period is shortened to 5 s with a drop-in.
# timeout: 300
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

period=5
folder=/var/lib/prometheus/node-exporter
textfile=$folder/gy65.prom
reading=/var/lib/gy65-textfile/gy65.prom
conffile=/etc/default/gy65-textfile
dropin=/run/systemd/system/gy65-textfile.timer.d

require "the node exporter runs" systemctl is-active -q prometheus-node-exporter.service
require "the timer is not enabled on installation" \
  sh -c '[ "$(systemctl is-enabled gy65-textfile.timer)" = disabled ]'
require "the emulated bridge registers its I2C adapter" cp2112_start
bus=$CP2112_I2C_BUS

cp "$conffile" conffile.saved
restore() {
  systemctl disable --now -q gy65-textfile.timer
  rm -rf "$dropin"
  systemctl daemon-reload
  cp conffile.saved "$conffile"
  rm -f "$textfile" "$reading" "$folder/apt.prom"
  systemctl reset-failed gy65-textfile.service 2>/dev/null || true
}
at_exit restore
# As an operator sets the bus; the period a drop-in's.
sed -i "s/^GY65_BUS=.*/GY65_BUS=$bus/" "$conffile"
mkdir -p "$dropin"
# (An empty OnUnitActiveSec= would reset OnBootSec= too: the earlier of the
# two periods decides.)
printf '[Timer]\nOnUnitActiveSec=%ss\n' "$period" > "$dropin/period.conf"
systemctl daemon-reload

metrics() {
  python3 -c 'import sys, urllib.request
sys.stdout.write(urllib.request.urlopen("http://127.0.0.1:9100/metrics", timeout=5).read().decode())'
}
# The exporter serves the labels in name order and each value as a float
# (15.0 as 15): the samples are compared as numbers.
sample() {
  metrics | sed -n "s/^$1{address=\"0x77\",bus=\"$bus\"} //p"
}
same_number() {
  [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 == b + 0) }'
}
json_value() {
  sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p" <<< "$1"
}
served_up() {
  [ "$(sample gy65_up)" = "$1" ]
}

journal_mark
systemctl enable --now gy65-textfile.timer
check "the exporter serves a reading after enable --now" wait_until 30 served_up 1
json=$(gy65-read -b "$bus" --json)
echo "gy65-read --json: $json"
metrics | grep '^gy65_' | tee served
check "gy65_pressure_pascals is gy65-read's pressure_pa" \
  same_number "$(sample gy65_pressure_pascals)" "$(json_value "$json" pressure_pa)"
check "gy65_temperature_celsius is gy65-read's temperature_c" \
  same_number "$(sample gy65_temperature_celsius)" "$(json_value "$json" temperature_c)"
check "no sea-level gauge without an altitude" sh -c "! grep -q gy65_sealevel served"
check "the reading is written by the service's own user, not root" \
  sh -c "[ \"\$(stat -c %U:%a '$reading')\" = gy65-textfile:644 ]"
check "the exporter's folder holds a link to it" \
  sh -c "[ \"\$(readlink '$textfile')\" = '$reading' ]"
check "the service runs as gy65-textfile" \
  sh -c '[ "$(systemctl show -p User --value gy65-textfile.service)" = gy65-textfile ]'
getfacl -p "$folder"
check "the exporter's folder gives the service's user no right of its own" \
  sh -c "! getfacl -cp '$folder' | grep -q gy65-textfile"
# Another collector's file, which the service's user must leave alone.
echo "apt_upgrades_pending 0" > "$folder/apt.prom"
check "the service's user cannot remove another collector's file" \
  sh -c "! runuser -u gy65-textfile -- rm -f '$folder/apt.prom' 2>/dev/null && [ -e '$folder/apt.prom' ]"
check "nor replace it" \
  sh -c "! runuser -u gy65-textfile -- sh -c 'echo x > $folder/apt.prom.new && mv $folder/apt.prom.new $folder/apt.prom' 2>/dev/null &&
         [ \"\$(cat '$folder/apt.prom')\" = 'apt_upgrades_pending 0' ]"
check "nor its own link" \
  sh -c "! runuser -u gy65-textfile -- ln -sfn /dev/null '$textfile' 2>/dev/null && [ \"\$(readlink '$textfile')\" = '$reading' ]"

# One run: from its process's start to its end, the file renamed before.
# Read between two runs, in one call.
run_us() {
  local times
  times=$(systemctl show -p ExecMainStartTimestampMonotonic -p ExecMainExitTimestampMonotonic \
    --value gy65-textfile.service | xargs)
  echo $(( (${times#* } - ${times%% *}) / 1000 ))
}
sleep $((period * 3))
wait_until 10 sh -c '[ "$(systemctl is-active gy65-textfile.service)" = inactive ]' 
figure service-run "$(run_us)" ms
check "nothing of the service above info while all is well" \
  sh -c "[ -z \"\$(journalctl --no-pager -q --since='$journal_since' -u gy65-textfile.service -p notice)\" ]"

# One period, plus the run that it starts (on the emulated bridge under TCG
# up to a few seconds) and the exporter's read of the file.
within_a_period=$((period + 4))
journal_mark
cp2112 sensor present 0
removed=$(now_us)
check "within one period gy65_up is 0" wait_until $within_a_period served_up 0
figure removal-to-gy65_up-0 $(( ($(now_us) - removed) / 1000 )) ms
metrics | grep '^gy65_' | tee served-absent
check "the pressure and temperature series are gone" \
  sh -c "! grep -q 'gy65_pressure_pascals\|gy65_temperature_celsius' served-absent"
sleep $((period * 10))
journal_since_mark -u gy65-textfile.service -o with-unit > absent.log
cat absent.log
check "10 periods without the sensor: at most 3 lines" [ "$(wc -l < absent.log)" -le 3 ]
check "the first failure is a warning" \
  sh -c "[ -n \"\$(journalctl --no-pager -q --since='$journal_since' -u gy65-textfile.service -p warning)\" ]"
check "the service never ended failed" \
  sh -c '[ "$(systemctl show -p Result --value gy65-textfile.service)" = success ] &&
         ! systemctl is-failed -q gy65-textfile.service'

journal_mark
cp2112 sensor present 1
check "the sensor back: its series again within one period" wait_until $within_a_period served_up 1
sleep $((period * 2))
journal_since_mark -u gy65-textfile.service -o with-unit > back.log
cat back.log
check "one line when readings come back" [ "$(wc -l < back.log)" = 1 ]

# The bus by its adapter's name, and the bridge unplugged.
adapter=$(cat "/sys/bus/i2c/devices/i2c-$bus/name")
sed -i "s/^GY65_BUS=.*/GY65_BUS=\"$adapter\"/" "$conffile"
named_up() {
  [ "$(metrics | sed -n "s/^gy65_up{address=\"0x77\",bus=\"$adapter\"} //p")" = "$1" ]
}
check "the bus by its adapter's name: its series under that name" \
  wait_until $within_a_period named_up 1
journal_mark
cp2112_stop
check "the bridge unplugged: within one period gy65_up 0 under its name" \
  wait_until $within_a_period named_up 0
sleep $((period * 4))
journal_since_mark -u gy65-textfile.service -o with-unit > unplugged.log
cat unplugged.log
# A run while the bridge goes may still find its adapter: its failure then
# comes first, in full.
check "the bridge away: reported once, as a missing sensor" \
  sh -c '[ "$(wc -l < unplugged.log)" -ge 1 ] && [ "$(wc -l < unplugged.log)" -le 3 ]'
check "the service never ended failed with the bridge away" \
  sh -c '[ "$(systemctl show -p Result --value gy65-textfile.service)" = success ]'
require "the emulated bridge registers its I2C adapter again" cp2112_start
if [ "$(cat "/sys/bus/i2c/devices/i2c-$CP2112_I2C_BUS/name")" = "$adapter" ]; then
  check "the bridge back: its series under its name again" wait_until $within_a_period named_up 1
else
  # The kernel names the adapter after its hidraw number, which may change.
  echo "the bridge came back as '$(cat "/sys/bus/i2c/devices/i2c-$CP2112_I2C_BUS/name")'"
fi
keep served served-absent absent.log back.log unplugged.log
