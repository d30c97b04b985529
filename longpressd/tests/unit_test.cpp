// The installed longpressd unit and udev rule against the program's device:
// the device's systemd unit, which the rule makes, must be the one the unit
// is wanted by and bound to. Were they apart, the watcher would never start
// (nothing wants it) or would start and stop on the wrong device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/unitfile.hpp>

namespace {

using namespace testsupport;

// systemd's name for the device unit of @path (systemd-escape --path).
std::string device_unit(const std::string &path) {
  std::string name;
  const size_t begin = path.find_first_not_of('/');
  for (size_t i = begin; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      if (!name.empty() && name.back() != '-')
        name += '-';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ':' || c == '_' || (c == '.' && i != begin)) {
      name += c;
    } else {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  return name + ".device";
}

// The space-separated words of every @key in @section, as systemd joins them.
std::vector<std::string> words(const std::string &unit, const std::string &section,
                               const std::string &key) {
  std::vector<std::string> all;
  for (const std::string &value : unitfile::values(unit, section, key)) {
    std::istringstream in(value);
    for (std::string word; in >> word;)
      all.push_back(word);
  }
  return all;
}

bool has(const std::vector<std::string> &list, const std::string &word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

TEST(LongpressdUnit, StartedAndStoppedByItsDevice) {
  const std::string device = LONGPRESSD_EVENT_DEVICE;
  const std::string name = device_unit(device);
  ASSERT_EQ(device_unit("/dev/input/event1"), "dev-input-event1.device");

  const std::string unit = process::read_file(LONGPRESSD_UNIT);
  EXPECT_TRUE(has(words(unit, "Install", "WantedBy"), name)) << "nothing starts it";
  EXPECT_TRUE(has(words(unit, "Unit", "BindsTo"), name)) << "nothing stops it";
  EXPECT_TRUE(has(words(unit, "Unit", "After"), name)) << "it may start before its device";

  // The rule that makes the device a systemd unit at all.
  const std::string kernel = "KERNEL==\"" + device.substr(device.rfind('/') + 1) + "\"";
  bool tagged = false;
  std::istringstream rules(process::read_file(LONGPRESSD_RULES));
  for (std::string line; std::getline(rules, line);)
    tagged = tagged || (!line.starts_with("#") && line.find(kernel) != std::string::npos &&
                        line.find("SUBSYSTEM==\"input\"") != std::string::npos &&
                        line.find("TAG+=\"systemd\"") != std::string::npos);
  EXPECT_TRUE(tagged) << LONGPRESSD_RULES << " does not tag " << device << " for systemd";
}

}  // namespace
