# The installed python3-orvek-baro over a real kernel I2C adapter: the
# emulated CP2112 bridge's, with its BMP085 model. orvek.baro reads the chip
# exactly as gy65-read does at every setting, an unidentified chip and an
# absent sensor raise SensorNotFoundError with the bus, the address and
# what was read, a denied bus one that is also a PermissionError, and the
# example logger writes its JSON lines.
# timeout: 300
. "$ACCEPTANCE_DIR/lib.sh"
. "$ACCEPTANCE_DIR/cp2112/cp2112.sh"

require "the emulated bridge registers its I2C adapter" cp2112_start
bus=$CP2112_I2C_BUS

# One reading from Python, printed as gy65-read --json prints it:
#   py_read MODE [ALTITUDE]
py_read() {
  python3 -B - "$bus" "$@" <<'PY'
import sys
from orvek.baro import GY65

bus, mode = int(sys.argv[1]), int(sys.argv[2])
with GY65(bus=bus, address=0x77, mode=mode) as sensor:
    t = sensor.temperature()
    p = sensor.pressure()
    if len(sys.argv) > 3:
        altitude = float(sys.argv[3])
        sealevel = sensor.sealevel_pressure(altitude=altitude)
    else:
        sealevel = 101325
        altitude = sensor.altitude(sealevel=101325.0)
print('{"temperature_c":%.1f,"pressure_pa":%d,"altitude_m":%.2f,"sealevel_pa":%d}'
      % (t, p, altitude, sealevel))
PY
}

# Python and gy65-read give the same line: same_as_gy65_read MODE [ALTITUDE]
same_as_gy65_read() {
  local mode=$1 altitude=${2:-} want got
  if [ -n "$altitude" ]; then
    want=$(gy65-read -b "$bus" -m "$mode" -A "$altitude" --json)
  else
    want=$(gy65-read -b "$bus" -m "$mode" --json)
  fi
  got=$(py_read "$mode" $altitude)
  echo "mode $mode${altitude:+, at $altitude m}: gy65-read $want, python $got"
  [ -n "$want" ] && [ "$got" = "$want" ]
}

check "the module is the installed one" \
  python3 -B -c 'import orvek.baro, sys; sys.exit(not orvek.baro.__file__.startswith("/usr/lib/python3/dist-packages/orvek/"))'
check "mode 0 reads the datasheet's 15.0 °C and 69964 Pa" \
  sh -c "[ \"\$(gy65-read -b $bus -m 0 --json)\" = '{\"temperature_c\":15.0,\"pressure_pa\":69964,\"altitude_m\":3016.74,\"sealevel_pa\":101325}' ]"
for mode in 0 1 2 3; do
  check "mode $mode: python reads as gy65-read" same_as_gy65_read "$mode"
done
check "a sea-level pressure for 540 m: python reads as gy65-read" same_as_gy65_read 3 540
cp2112 sensor ut 35000
check "a warm sensor: python reads as gy65-read" same_as_gy65_read 0
cp2112 sensor ut 27898

# What Python gets from an absent or foreign chip: the exception's text and
# attributes, one line each.
py_error() {
  python3 -B - "$bus" <<'PY'
import sys
from orvek.baro import GY65, SensorNotFoundError

try:
    GY65(bus=int(sys.argv[1]))
except SensorNotFoundError as e:
    print("raised:", e)
    print("isinstance OSError:", isinstance(e, OSError))
    print("device:", e.device, "address:", hex(e.address), "chip_id:", e.chip_id, "errno:", e.errno)
else:
    print("no exception")
PY
}

cp2112 sensor id 0x54
py_error > unidentified.txt
cat unidentified.txt
check "an unidentified chip raises SensorNotFoundError with its id" grep -qxF \
  "raised: no BMP085-family sensor on I2C bus $bus (/dev/i2c-$bus) at address 0x77: chip id 0x54, expected 0x55" \
  unidentified.txt
check "the library's own line comes first, as C++ writes it" \
  sh -c '[ "$(head -n 1 unidentified.txt)" = "Error :: Cannot continue" ]'
check "the exception is an OSError without errno: the bus answered" grep -qxF \
  "device: /dev/i2c-$bus address: 0x77 chip_id: 84 errno: None" unidentified.txt
cp2112 sensor id 0x55

cp2112 sensor present 0
py_error > absent.txt
cat absent.txt
check "an absent sensor raises SensorNotFoundError naming the bus layer's error" grep -qxF \
  "raised: no BMP085-family sensor on I2C bus $bus (/dev/i2c-$bus) at address 0x77: writing the register pointer failed: Connection timed out" \
  absent.txt
check "its errno is the adapter's (ETIMEDOUT), nothing was read" grep -qxF \
  "device: /dev/i2c-$bus address: 0x77 chip_id: None errno: 110" absent.txt
check "it is an OSError" grep -qxF "isinstance OSError: True" absent.txt
keep unidentified.txt absent.txt
cp2112 sensor present 1

# A user outside the group i2c, as Python's own OSError(EACCES) is.
denied_is_permission_error() {
  runuser -u nobody -- python3 -B - "$bus" <<'PY'
import sys
from orvek.baro import GY65, SensorNotFoundError

bus = int(sys.argv[1])
try:
    GY65(bus=bus)
except PermissionError as e:
    print("raised:", e)
    sys.exit(not (isinstance(e, SensorNotFoundError) and e.filename == f"/dev/i2c-{bus}"))
print("not a PermissionError")
sys.exit(1)
PY
}
check "a bus that the user may not open raises one that is a PermissionError" \
  denied_is_permission_error

example=/usr/share/doc/python3-orvek-baro/examples/gy65-log.py
check "the example logs JSON lines" sh -c \
  "python3 -B $example --bus $bus --mode 0 --count 2 --interval 0.5 > log.jsonl &&
   [ \$(grep -c '\"temperature_c\": 15.0, \"pressure_pa\": 69964, \"altitude_m\": 3016.74, \"sealevel_pa\": 101325}\$' log.jsonl) = 2 ]"
keep log.jsonl
