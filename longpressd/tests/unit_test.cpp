// The installed longpressd unit and udev rule against the program's device:
// the device's systemd unit, which the rule makes, must be the one the unit
// is wanted by and bound to. Were they apart, the watcher would never start
// (nothing wants it) or would start and stop on the wrong device.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/unitfile.hpp>

namespace {

using namespace testsupport;

bool has(const std::vector<std::string> &list, const std::string &word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

TEST(LongpressdUnit, StartedAndStoppedByItsDevice) {
  const std::string device = LONGPRESSD_EVENT_DEVICE;
  const std::string name = unitfile::device_unit(device);
  ASSERT_EQ(unitfile::device_unit("/dev/input/event1"), "dev-input-event1.device");

  const std::string unit = process::read_file(LONGPRESSD_UNIT);
  EXPECT_TRUE(has(unitfile::words(unit, "Install", "WantedBy"), name)) << "nothing starts it";
  EXPECT_TRUE(has(unitfile::words(unit, "Unit", "BindsTo"), name)) << "nothing stops it";
  EXPECT_TRUE(has(unitfile::words(unit, "Unit", "After"), name)) << "it may start before its device";

  // The rule that makes the device a systemd unit at all, whatever the
  // uevent but its removal: a "change" (udevadm trigger sends one) that
  // the rule passed over would drop the device's systemd tag, and systemd
  // would stop the watcher with the device still there.
  const std::string kernel = "KERNEL==\"" + device.substr(device.rfind('/') + 1) + "\"";
  std::string rule;
  std::istringstream rules(process::read_file(LONGPRESSD_RULES));
  for (std::string line; rule.empty() && std::getline(rules, line);)
    if (!line.starts_with("#") && line.find(kernel) != std::string::npos &&
        line.find("SUBSYSTEM==\"input\"") != std::string::npos &&
        line.find("TAG+=\"systemd\"") != std::string::npos)
      rule = line;
  ASSERT_NE(rule, "") << LONGPRESSD_RULES << " does not tag " << device << " for systemd";
  for (const char *action : {"add", "change", "move", "bind", "unbind", "online", "offline"})
    EXPECT_TRUE(unitfile::rule_applies_to(rule, action)) << "not on " << action << ": " << rule;
}

}  // namespace
