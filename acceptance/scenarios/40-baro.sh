# liborvek-baro and gy65-read over a real kernel I2C adapter: the emulated
# CP2112 bridge's, with plain I2C transfers, and a BMP085 model behind it.
# Shows the datasheet's readings exactly, an unidentified chip, the sensor
# absent from the bus, and applications built here against the installed
# -dev package through find_package and through pkg-config.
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
cp2112 sensor up 190744
check "oversampling 3: 69963 Pa" read_is \
  '{"temperature_c":15.0,"pressure_pa":69963,"altitude_m":3016.85,"sealevel_pa":101325}' -m 3 --json
cp2112 sensor ut 35000
cp2112 sensor up 23843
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
fails_with gy65-absent "gy65-read: no BMP085-family sensor on I2C bus $bus (/dev/i2c-$bus) at address 0x77: chip id 0x00, expected 0x55"
check "the absent sensor did not acknowledge" \
  sh -c "'$CP2112_DIR/cp2112ctl' --control '$CP2112_CONTROL' transfers | grep -q NACK"
cp2112 sensor present 1
check "the sensor answers again once back" read_is \
  '{"temperature_c":15.0,"pressure_pa":69964,"altitude_m":3016.74,"sealevel_pa":101325}' -m 0 --json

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
