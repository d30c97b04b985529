// boardsim's control commands: see control.hpp.
#include "control.hpp"

#include <linux/input.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "gpio.hpp"
#include "gpiochip.hpp"
#include "i2c.hpp"
#include "input.hpp"
#include "parse.hpp"

namespace testsupport::boardsim {

namespace {

// Returns 0 or -EINVAL. A "chip" command is passed on with its whole word list, so
// gpiochips_control still sees "chip" as word 0.
int control_gpio(const std::vector<std::string_view> &w) {
  long long n = 0, level = 0;
  if (w.size() == 1 && w[0] == "clear") {
    gpio_clear_history();
    return 0;
  }
  if (!w.empty() && w[0] == "chip")
    return gpiochips_control(w);
  // The order matters: the size test guards w[1] and w[2], and each number is parsed before its
  // range is tested.
  if (w.size() != 3 || w[0] != "input" || !parse_number(w[1], n) || n < 0 || n >= kGpioCount ||
      !parse_number(w[2], level) || (level != 0 && level != 1))
    return -EINVAL;
  gpio_set_input(static_cast<int>(n), static_cast<int>(level));
  return 0;
}

// "device N KEYS NAME...": KEYS the codes with commas between, or "-".
int control_input_device(const std::vector<std::string_view> &w) {
  long long number = 0, key = 0;
  if (w.size() < 3 || !parse_number(w[1], number) || number < 0 || number > 1023)
    return -EINVAL;
  std::vector<uint16_t> keys;
  // Takes one code per pass: "30,48" gives 30 and leaves "48", then 48 and an empty list, which
  // ends the loop. A lone "-" yields no keys, and a trailing comma is accepted.
  for (std::string_view list = w[2]; list != "-" && !list.empty();) {
    const size_t comma = list.find(',');
    if (!parse_number(list.substr(0, comma), key) || key < 0 || key > KEY_MAX)
      return -EINVAL;
    keys.push_back(static_cast<uint16_t>(key));
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  // Reached only once every code has passed, so a bad one leaves the device as it was.
  input_device_caps(static_cast<int>(number), joined(w, 3), keys);
  return 0;
}

int control_input(const std::vector<std::string_view> &w) {
  long long a = 0, b = 0, c = 0;
  if (!w.empty() && w[0] == "device")
    return control_input_device(w);
  if (w.size() == 1 && w[0] == "clear") {
    input_clear();
    return 0;
  }
  if (w.size() == 1 && (w[0] == "unplug" || w[0] == "plug")) {
    w[0] == "unplug" ? input_unplug() : input_plug();
    return 0;
  }
  // The value may be written signed or as unsigned 32 bits. The casts below keep the bit pattern,
  // so 4294967295 and -1 both queue -1.
  if (w.size() == 4 && w[0] == "event" && parse_number(w[1], a) && parse_number(w[2], b) &&
      parse_number(w[3], c) && a >= 0 && a <= 0xFFFF && b >= 0 && b <= 0xFFFF && c >= INT32_MIN &&
      c <= UINT32_MAX) {
    input_queue(static_cast<uint16_t>(a), static_cast<uint16_t>(b),
                static_cast<int32_t>(static_cast<uint32_t>(c)));
  } else if (w.size() == 2 && w[0] == "fail" && parse_number(w[1], a) && a >= 0 && a < 4096) {
    input_fail(static_cast<int>(a));
  } else if (w.size() == 2 && w[0] == "short" && parse_number(w[1], a) && a >= 0 &&
             a < static_cast<long long>(sizeof(input_event))) {
    // The count is strictly below the size of an input_event, so it can never stand for a whole
    // one.
    input_short(static_cast<size_t>(a));
  } else {
    return -EINVAL;
  }
  return 0;
}

// "bind", "unbind", "deny" and "name" of sim/i2c, whose words are not all
// numbers: @return 0, -EINVAL, or 1 when @w is none of them.
int control_i2c_bus(const std::vector<std::string_view> &w) {
  long long bus = 0, v = 0;
  // Too few words also gives 1: "bind 1" then falls through to control_i2c, where no branch
  // matches and -EINVAL results.
  if (w.size() < 3 || (w[0] != "bind" && w[0] != "unbind" && w[0] != "deny" && w[0] != "name"))
    return 1;
  if (!parse_number(w[1], bus) || bus < 0 || bus >= kI2cBuses)
    return -EINVAL;
  const int b = static_cast<int>(bus);
  // This and "name" must come before w[2] is parsed below, because their third word need not be a
  // number.
  if (w[0] == "deny" && w.size() == 3 && w[2] == "write") {
    i2c_deny_write(b, true);
    return 0;
  }
  if (w[0] == "name") {
    i2c_set_name(b, joined(w, 2));
    return 0;
  }
  if (!parse_number(w[2], v))
    return -EINVAL;
  if (w[0] == "deny" && w.size() == 3 && (v == 0 || v == 1)) {
    i2c_deny(b, v == 1);
    // The plain form resets the write denial too, so "deny 1 0" also undoes an earlier "deny 1
    // write".
    i2c_deny_write(b, false);
  } else if (w[0] == "bind" && w.size() == 4 && v >= 0 && v <= 0x7F) {
    i2c_bind(b, static_cast<int>(v), w[3]);
  } else if (w[0] == "unbind" && w.size() == 3 && v >= 0 && v <= 0x7F) {
    i2c_bind(b, static_cast<int>(v), "");
  } else {
    return -EINVAL;
  }
  return 0;
}

int control_i2c(const std::vector<std::string_view> &w) {
  sensor::Bmp085 &sensor = i2c_sensor();
  long long v[11] = {};
  if (w.empty())
    return -EINVAL;
  // 0 and -EINVAL are final answers; only 1 lets the commands below have a try.
  if (const int ret = control_i2c_bus(w); ret <= 0)
    return ret;
  // Handled ahead of the loop below, which would reject "read" as a number.
  if (w.size() == 3 && w[0] == "short" && w[1] == "read") {
    if (!parse_number(w[2], v[0]) || v[0] < 0)
      return -EINVAL;
    i2c_short_read(static_cast<size_t>(v[0]));
    return 0;
  }
  // Word i lands in v[i - 1]. The cap at 11 keeps the writes inside v; a longer command matches no
  // size below and ends in -EINVAL.
  for (size_t i = 1; i < w.size() && i <= 11; ++i)
    if (!parse_number(w[i], v[i - 1]))
      return -EINVAL;
  if (w.size() == 1 && w[0] == "clear") {
    i2c_clear_log();
  } else if (w.size() == 2 && w[0] == "i2c-dev" && (v[0] == 0 || v[0] == 1)) {
    i2c_load_dev(v[0] == 1);
  } else if (w.size() == 2 && w[0] == "short" && v[0] >= 0) {
    i2c_short_write(static_cast<size_t>(v[0]));
  } else if (w.size() == 2 && w[0] == "chipid" && v[0] >= 0 && v[0] <= 0xFF) {
    sensor.set_chip_id(static_cast<uint8_t>(v[0]));
  } else if (w.size() == 3 && w[0] == "raw" && v[0] >= 0 && v[0] <= 0xFFFF && v[1] >= 0 &&
             v[1] <= 0x7FFFF) {
    sensor.set_raw_temperature(static_cast<uint16_t>(v[0]));
    sensor.set_pressure_reading(static_cast<uint32_t>(v[1]));
  } else if (w.size() == 12 && w[0] == "calibration") {
    auto i16 = [](long long x) { return static_cast<int16_t>(x); };
    auto u16 = [](long long x) { return static_cast<uint16_t>(x); };
    for (int i = 0; i < 11; ++i) {
      // Values 3 to 5 are unsigned 16-bit and the others signed: 40000 passes at index 3 but fails
      // at index 0.
      const bool is_unsigned = i >= 3 && i <= 5;
      if (v[i] < (is_unsigned ? 0 : INT16_MIN) || v[i] > (is_unsigned ? UINT16_MAX : INT16_MAX))
        return -EINVAL;
    }
    // All eleven values are in range by now, so the narrowing casts change none and a rejected
    // command leaves the calibration untouched.
    sensor.set_calibration({i16(v[0]), i16(v[1]), i16(v[2]), u16(v[3]), u16(v[4]), u16(v[5]),
                            i16(v[6]), i16(v[7]), i16(v[8]), i16(v[9]), i16(v[10])});
  } else {
    return -EINVAL;
  }
  return 0;
}

}  // namespace

// Runs one command per line, skipping blank ones, and stops at the first error. Lines before the
// failing one stay applied.
int control(Kind kind, std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    const std::string_view one = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 on a last line with no newline and the loop
    // would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto w = words(one);
    if (w.empty())
      continue;
    const int ret = kind == Kind::sim_gpio    ? control_gpio(w)
                    : kind == Kind::sim_input ? control_input(w)
                                              : control_i2c(w);
    if (ret)
      return ret;
  }
  return 0;
}

// The GPIO report is two reports joined, lines first and chips after; any kind but the two tested
// gets the I2C one.
std::string control_report(Kind kind) {
  if (kind == Kind::sim_gpio)
    return gpio_report() + gpiochips_report();
  if (kind == Kind::sim_input)
    return input_report();
  return i2c_report();
}

}  // namespace testsupport::boardsim
