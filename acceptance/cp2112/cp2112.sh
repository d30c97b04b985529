# Scenario helpers for the emulated CP2112 bridge; source after lib.sh:
#   . "$ACCEPTANCE_DIR/cp2112/cp2112.sh"
#   cp2112_start || exit 1      # sets CP2112_GPIO_BASE and CP2112_I2C_BUS
#   cp2112 gpio 1 0             # drive input line 1 low
# The bridge runs as the transient unit cp2112sim.service and is stopped
# when the scenario ends; its lines go with it.
#
# Never set an armed line's edge back to none nor unexport it while the
# bridge is there: hid-cp2112 of Linux 6.1 cancels its 40 ms poll with
# cancel_delayed_work_sync() inside the IRQ shutdown, under the IRQ's spin
# lock, and the kernel deadlocks when the poll runs at that moment (first
# "BUG: scheduling while atomic", then RCU stalls). Removing the bridge
# stops the poll before it unexports the lines, which is safe.
#
# A line requested for edges on the GPIO character device gives up its
# interrupt the same way when its request is closed, at the latest when the
# process ends: to end such a process while the bridge stays, use
# cp2112_end_requester PID, which has the bridge signal it right after a
# poll, 40 ms before the next one, and then wait for it. Unplugging the
# bridge (cp2112_stop) with such a process on its lines is safe, as long as
# it does not wait in a blocking read of its request.

CP2112_DIR=$ACCEPTANCE_DIR/cp2112
CP2112_CONTROL=/run/cp2112sim.sock

cp2112() {
  "$CP2112_DIR/cp2112ctl" --control "$CP2112_CONTROL" "$@"
}

# The GPIO chip and I2C adapter that hid-cp2112 registered for the bridge.
cp2112_gpio_chip() {
  grep -lx cp2112_gpio /sys/class/gpio/gpiochip*/label 2>/dev/null | head -n 1 | xargs -r dirname
}
cp2112_i2c_adapter() {
  grep -l '^CP2112 SMBus Bridge' /sys/bus/i2c/devices/i2c-*/name 2>/dev/null | head -n 1 | xargs -r dirname
}
cp2112_ready() {
  local adapter
  adapter=$(cp2112_i2c_adapter)
  [ -n "$(cp2112_gpio_chip)" ] && [ -n "$adapter" ] && [ -c "/dev/${adapter##*/}" ] &&
    [ -S "$CP2112_CONTROL" ]
}
cp2112_gone() {
  [ -z "$(cp2112_gpio_chip)" ] && [ -z "$(cp2112_i2c_adapter)" ]
}

cp2112_start() {
  local adapter
  modprobe uhid && modprobe i2c-dev || return 1
  # The driver waits only 50 ms for each answer of the bridge: the
  # emulator must not queue behind other work of the guest.
  systemd-run --quiet --unit=cp2112sim -p CPUSchedulingPolicy=fifo -p CPUSchedulingPriority=50 \
    "$CP2112_DIR/cp2112sim" --control "$CP2112_CONTROL" || return 1
  # Once, for a scenario that plugs it several times.
  [ -n "${cp2112_stop_at_exit:-}" ] || at_exit cp2112_stop
  cp2112_stop_at_exit=1
  wait_until 60 cp2112_ready || {
    echo "cp2112: the bridge did not appear"
    journalctl -q -b -u cp2112sim.service
    return 1
  }
  CP2112_GPIO_BASE=$(cat "$(cp2112_gpio_chip)/base")
  adapter=$(cp2112_i2c_adapter)
  CP2112_I2C_BUS=${adapter##*/i2c-}
  echo "cp2112: GPIO lines $CP2112_GPIO_BASE..$((CP2112_GPIO_BASE + 7)), I2C bus $CP2112_I2C_BUS"
}

# Has PID ended (SIGTERM) right after the driver's next poll.
cp2112_end_requester() {
  cp2112 kill-after-poll "$1"
}

cp2112_stop() {
  # The driver's complaints (late answers, failed transfers) explain odd
  # readings.
  echo "cp2112: the kernel's lines about the bridge:"
  dmesg | grep -F cp2112
  # Not blocking: a removal that hangs in the kernel is the scenario's to
  # report, not the stop job's to wait for.
  systemctl stop --no-block cp2112sim.service 2>/dev/null
  wait_until 30 cp2112_gone
  systemctl reset-failed cp2112sim.service 2>/dev/null
}
