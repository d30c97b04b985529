// The installed pulsekeeper unit: the program learns its watchdog period only
// from its one argument, so that argument must be the unit's WatchdogSec=.
// Were the two apart, the service would ping at half of the wrong period:
// too seldom, and the service manager kills a healthy service.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/unitfile.hpp>

namespace {

// A time span of whole seconds ("10", "10s", "10sec"), the one form that
// the program's argument can match; nothing for any other.
std::optional<long> whole_seconds(const std::string &span) {
  size_t digits = 0;
  while (digits < span.size() && span[digits] >= '0' && span[digits] <= '9')
    ++digits;
  const std::string unit = span.substr(digits);
  if (digits == 0 || digits > 9 || !(unit.empty() || unit == "s" || unit == "sec"))
    return std::nullopt;
  return std::stol(span.substr(0, digits));
}

TEST(Unit, ArgumentIsTheWatchdogPeriod) {
  const std::string unit = testsupport::process::read_file(PULSEKEEPER_UNIT);
  const std::vector<std::string> exec = testsupport::unitfile::values(unit, "Service", "ExecStart");
  const std::vector<std::string> period =
      testsupport::unitfile::values(unit, "Service", "WatchdogSec");
  ASSERT_EQ(exec.size(), 1u) << unit;
  ASSERT_EQ(period.size(), 1u) << unit;

  std::istringstream words(exec[0]);
  std::vector<std::string> argv;
  for (std::string word; words >> word;)
    argv.push_back(word);
  ASSERT_EQ(argv.size(), 2u) << "ExecStart=" << exec[0] << ": the program and its one argument";
  EXPECT_TRUE(argv[0].ends_with("/pulsekeeper")) << exec[0];

  const std::optional<long> seconds = whole_seconds(period[0]);
  ASSERT_TRUE(seconds) << "WatchdogSec=" << period[0] << " is not a whole number of seconds";
  EXPECT_EQ(argv[1], std::to_string(*seconds))
      << "ExecStart=" << exec[0] << " against WatchdogSec=" << period[0];
}

}  // namespace
