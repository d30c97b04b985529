# liborvek-baro and gy65-read over a real kernel I2C adapter: the emulated
# CP2112 bridge's, with plain I2C transfers, and a BMP085 model behind it.
# Shows the datasheet's readings exactly at every setting, the bus taken by
# its adapter's name, an unidentified chip, the sensor absent from the bus,
# an address a kernel driver holds (nothing sent, the driver named), a user
# in the group i2c reading the sensor and one outside it told why not, and
# applications built here against the installed -dev package through
# find_package and through pkg-config.
# timeout: 600
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

require "the emulated bridge registers its I2C adapter" cp2112_start
bus=$CP2112_I2C_BUS

read_is() {
  local want=$1 got
  shift
  got=$(gy65-read -b "$bus" "$@")
  echo "gy65-read $*: $got"
  [ "$got" = "$want" ]
}

check "oversampling 0: 15.0 °C and 69964 Pa" read_is \
  '{"temperature_c":15.0,"pressure_pa":69964,"altitude_m":3016.74,"sealevel_pa":101325}' -m 0 --json
check "the plain text reading" read_is \
  "temperature 15.0 °C, pressure 69964 Pa, altitude 3016.74 m (sea level 101325 Pa)" -m 0
check "oversampling 3, the default: 69963 Pa from the same reading" read_is \
  "temperature 15.0 °C, pressure 69963 Pa, altitude 3016.85 m (sea level 101325 Pa)"
check "the bus by its adapter's name" read_is \
  '{"temperature_c":15.0,"pressure_pa":69963,"altitude_m":3016.85,"sealevel_pa":101325}' \
  --json -b "$(cat "/sys/class/i2c-dev/i2c-$bus/name")"
cp2112 sensor ut 35000
check "a warm sensor: 66.4 °C and 78025 Pa, sea level at 0 m" read_is \
  '{"temperature_c":66.4,"pressure_pa":78025,"altitude_m":0.00,"sealevel_pa":78025}' -m 0 -A 0 --json
cp2112 sensor ut 27898
check "each reading starts its conversions over the bus" \
  sh -c "'$CP2112_DIR/cp2112ctl' --control '$CP2112_CONTROL' transfers | grep -q '^0x77 write f434 '"

# Failures run as transient units, so that their messages and states are
# what an operator finds in the journal; each unit is new in this boot.
fails_with() {
  local unit=$1 message=$2
  systemd-run --quiet --unit="$unit" gy65-read -b "$bus" -m 0
  check "$unit: ends failed with status 1" wait_until 30 sh -c \
    "[ \"\$(systemctl show -p ActiveState --value $unit)\" = failed ] &&
     [ \"\$(systemctl show -p ExecMainStatus --value $unit)\" = 1 ]"
  check "$unit: the journal says \"$message\"" sh -c \
    "journalctl -q -b -u $unit -o cat | grep -qxF '$message'"
  journalctl -q -b -u "$unit"
  systemctl reset-failed "$unit"
}

cp2112 sensor id 0x54
fails_with gy65-unidentified "gy65-read: no BMP085-family sensor on I2C bus $bus (/dev/i2c-$bus) at address 0x77: chip id 0x54, expected 0x55"
cp2112 sensor id 0x55
cp2112 sensor present 0
fails_with gy65-absent "gy65-read: no BMP085-family sensor on I2C bus $bus (/dev/i2c-$bus) at address 0x77: writing the register pointer failed: Connection timed out"
check "the absent sensor did not acknowledge" \
  sh -c "'$CP2112_DIR/cp2112ctl' --control '$CP2112_CONTROL' transfers | grep -q NACK"
cp2112 sensor present 1
check "the sensor answers again once back" read_is \
  '{"temperature_c":15.0,"pressure_pa":69964,"altitude_m":3016.74,"sealevel_pa":101325}' -m 0 --json

# A kernel driver takes the address (the core's "dummy" driver, as a real
# one would after a probe): the tool sends nothing, to 0x00 least of all,
# and names the driver and the unbind that frees the address.
transfers() {
  "$CP2112_DIR/cp2112ctl" --control "$CP2112_CONTROL" transfers
}
release_address() {
  [ ! -e "/sys/bus/i2c/devices/$bus-0077" ] || echo 0x77 > "/sys/bus/i2c/devices/i2c-$bus/delete_device"
}
busy_reading() {
  local before status=0
  before=$(transfers)
  gy65-read -b "$bus" -m 0 --json > busy.out 2> busy.err || status=$?
  cat busy.out busy.err
  [ "$status" = 1 ] && [ ! -s busy.out ] && [ "$(transfers)" = "$before" ] &&
    grep -qxF "gy65-read: address 0x77 on I2C bus $bus (/dev/i2c-$bus) is busy: the kernel driver dummy holds it; to read the sensor here, unbind it first: echo $bus-0077 > /sys/bus/i2c/drivers/dummy/unbind" busy.err
}
echo "dummy 0x77" > "/sys/bus/i2c/devices/i2c-$bus/new_device"
at_exit release_address
check "a driver-held address: exit 1, no transfer, the driver and its unbind named" busy_reading
no_general_call() {
  ! transfers | grep -q '^0x00 '
}
check "nothing ever went to the general-call address 0x00" no_general_call
echo "$bus-0077" > /sys/bus/i2c/drivers/dummy/unbind
check "once unbound as the message says, the sensor reads" read_is \
  '{"temperature_c":15.0,"pressure_pa":69964,"altitude_m":3016.74,"sealevel_pa":101325}' -m 0 --json
release_address

# Without root: i2c-tools (which gy65-tools depends on) gives the devices to
# the group i2c.
in_group_reads() {
  local got
  got=$(runuser -u gy65-member -- gy65-read -b "$bus" -m 0 --json)
  echo "as gy65-member: $got"
  [ "$got" = '{"temperature_c":15.0,"pressure_pa":69964,"altitude_m":3016.74,"sealevel_pa":101325}' ]
}
outsider_told() {
  local status=0
  runuser -u gy65-outsider -- gy65-read -b "$bus" -m 0 > outsider.out 2> outsider.err || status=$?
  cat outsider.out outsider.err
  [ "$status" = 1 ] &&
    grep -qxF "gy65-read: cannot open I2C bus $bus (/dev/i2c-$bus): Permission denied; an administrator gives a user access with: adduser USER i2c (then log in again)" outsider.err
}
remove_users() {
  userdel gy65-member 2>/dev/null
  userdel gy65-outsider 2>/dev/null
}
check "the bus device belongs to the group i2c" wait_until 30 \
  sh -c "[ \"\$(stat -c %G:%a /dev/i2c-$bus)\" = i2c:660 ]"
useradd --system --no-create-home --groups i2c gy65-member
useradd --system --no-create-home gy65-outsider
at_exit remove_users
check "a user in the group i2c reads the sensor" in_group_reads
check "a user outside it is told the device and the reason, status 1" outsider_told

# Applications of the installed -dev package, built on the board.
cat > app.cpp <<'CPP'
#include <cstdio>
#include <cstdlib>
#include <orvek/gy65.hpp>

int main(int argc, char **argv) {
  orvek::GY65 sensor(argc > 1 ? std::atoi(argv[1]) : 1, 0x77, 0);
  std::printf("%.1f %d\n", static_cast<double>(sensor.getTemperature()),
              static_cast<int>(sensor.getPressure()));
  return 0;
}
CPP
mkdir -p cmake-app
cp app.cpp cmake-app/
cat > cmake-app/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(gy65-app LANGUAGES CXX)
find_package(orvek-baro 0.1 REQUIRED)
add_executable(app app.cpp)
target_link_libraries(app PRIVATE orvek::baro)
CMAKE
check "an application builds through find_package(orvek-baro)" \
  sh -c 'cmake -S cmake-app -B cmake-app/build -G "Unix Makefiles" > cmake.log 2>&1 &&
         cmake --build cmake-app/build >> cmake.log 2>&1'
keep cmake.log
check "the find_package application reads 15.0 °C and 69964 Pa" \
  sh -c "[ \"\$(cmake-app/build/app $bus)\" = '15.0 69964' ]"
check "an application builds through pkg-config orvek-baro" \
  sh -c 'c++ -o pc-app app.cpp $(pkg-config --cflags --libs orvek-baro)'
check "the pkg-config application reads 15.0 °C and 69964 Pa" \
  sh -c "[ \"\$(./pc-app $bus)\" = '15.0 69964' ]"
