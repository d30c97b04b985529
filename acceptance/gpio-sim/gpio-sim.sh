# Scenario helpers for the kernel's GPIO simulator, gpio-sim (built out of
# tree for the image's kernel by scripts/gpio-sim.sh, which Debian's 686
# kernel lacks); source after lib.sh:
#   . "$ACCEPTANCE_DIR/gpio-sim/gpio-sim.sh"
#   gpio_sim_load || exit 1
#   gpio_sim_device board velmar_sim 8 button reset   # lines named by offset
#   gpio_sim_hog board 5 interrupt                    # held by a kernel consumer
#   gpio_sim_live board                               # sets SIM_CHIP, SIM_LINES
#   gpio_sim_pull "$SIM_LINES" 0 1                    # pull line 0 up
# Every device made is removed when the scenario ends, and the module
# unloaded, unless a chip went while a process held a line of it for edges:
# Linux 6.1 then frees the line's interrupt descriptor under its handler,
# whose thread and module reference stay for good. Loading it taints the
# kernel (out of tree, unsigned).

GPIO_SIM_CONFIG=/sys/kernel/config/gpio-sim

gpio_sim_load() {
  modprobe configfs || return 1
  mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config || return 1
  if [ ! -d "$GPIO_SIM_CONFIG" ]; then
    insmod "$ACCEPTANCE_DIR/gpio-sim/gpio-sim.ko" || return 1
    at_exit eval 'rmmod gpio_sim 2>/dev/null || echo "gpio-sim: the module stays loaded (in use)"'
  fi
  # The kernel's own list of requested lines and their consumers.
  mountpoint -q /sys/kernel/debug || mount -t debugfs debugfs /sys/kernel/debug
}

# gpio_sim_device DEVICE LABEL LINES [NAME...]: a device of one chip of
# LINES lines labelled LABEL, its lines named in offset order ("" for none).
gpio_sim_device() {
  local bank=$GPIO_SIM_CONFIG/$1/bank0 offset=0 name
  mkdir "$GPIO_SIM_CONFIG/$1" || return 1
  at_exit gpio_sim_remove "$1"
  mkdir "$bank" && echo "$2" > "$bank/label" && echo "$3" > "$bank/num_lines" || return 1
  shift 3
  for name in "$@"; do
    if [ -n "$name" ]; then
      mkdir "$bank/line$offset" && echo "$name" > "$bank/line$offset/name" || return 1
    fi
    offset=$((offset + 1))
  done
}

# gpio_sim_hog DEVICE OFFSET CONSUMER: the line requested as an input by
# the kernel for CONSUMER from the chip's start on.
gpio_sim_hog() {
  local line=$GPIO_SIM_CONFIG/$1/bank0/line$2
  mkdir -p "$line/hog" && echo "$3" > "$line/hog/name" && echo input > "$line/hog/direction"
}

# gpio_sim_live DEVICE: the chip registered; SIM_CHIP is its name
# (gpiochipN), SIM_LINES its folder of sim_gpioN/{pull,value} in sysfs.
gpio_sim_live() {
  local dev=$GPIO_SIM_CONFIG/$1
  echo 1 > "$dev/live" || return 1
  SIM_CHIP=$(cat "$dev/bank0/chip_name")
  SIM_LINES=/sys/devices/platform/$(cat "$dev/dev_name")/$SIM_CHIP
  [ -c "/dev/$SIM_CHIP" ]
}

# gpio_sim_unlive DEVICE: the chip unregistered, as a bridge unplugged.
gpio_sim_unlive() {
  echo 0 > "$GPIO_SIM_CONFIG/$1/live"
}

gpio_sim_remove() {
  local dev=$GPIO_SIM_CONFIG/$1
  [ "$(cat "$dev/live")" = 0 ] || gpio_sim_unlive "$1"
  rmdir "$dev"/bank0/line*/hog 2>/dev/null
  rmdir "$dev"/bank0/line* "$dev/bank0" "$dev"
}

# gpio_sim_pull LINES OFFSET 0|1: the line pulled down or up, as a button
# does to a chip's input.
gpio_sim_pull() {
  echo "pull-$([ "$3" = 1 ] && echo up || echo down)" > "$1/sim_gpio$2/pull"
}

# gpio_sim_value LINES OFFSET: the line's level, 0 or 1, as driven or pulled.
gpio_sim_value() {
  cat "$1/sim_gpio$2/value"
}

# gpio_sim_held_by CONSUMER: lines that the kernel lists as CONSUMER's.
gpio_sim_held_by() {
  grep -cE "\|$1 *\)" /sys/kernel/debug/gpio
}
