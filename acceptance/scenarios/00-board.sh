# The booted board itself: the board's i386 kernel under systemd as PID 1,
# every unit started without failure, and our packages installed.
# timeout: 60
. "$ACCEPTANCE_DIR/lib.sh"

check "the kernel is the board's i386 one" test "$(uname -m)" = i686
check "systemd is PID 1" test "$(cat /proc/1/comm)" = systemd
state=$(systemctl is-system-running)
check "the system is running (state: $state)" test "$state" = running
systemctl --failed --no-legend > failed-units
keep failed-units
check "no unit failed" test ! -s failed-units
# The image lists the packages it installed from the local repository.
check "the image has our packages" grep -q . "$ACCEPTANCE_DIR/packages"
for pkg in $(cat "$ACCEPTANCE_DIR/packages" 2>/dev/null); do
  check "package $pkg is installed" \
    sh -c "dpkg-query -W -f='\${Status}' '$pkg' | grep -q 'install ok installed'"
done
for program in /usr/sbin/longpressd /usr/sbin/pulsekeeper /usr/sbin/shieldwatch /usr/bin/gy65-read; do
  check "$program is installed" test -x "$program"
done

# Boot figures: the whole boot, and the slowest units.
systemd-analyze time > boot-time && keep boot-time
figure boot "$(head -n 1 boot-time | sed 's/^Startup finished in //')" ""
figure multi-user "$(sed -n 's/^.*\.target reached after //p' boot-time)" ""
systemd-analyze blame > blame && keep blame
figure "start-up pulsekeeper.service" \
  "$(awk '$NF == "pulsekeeper.service" { $NF = ""; print }' blame | tr -d ' ')" ""
# longpressd is started at boot too, but its device only comes with the
# scenario that makes it.
for unit in pulsekeeper.service longpressd.service; do
  check "$unit is enabled" systemctl is-enabled -q "$unit"
done
