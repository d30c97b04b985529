// The installed shieldwatch@ template against its manual: an instance that
// no drop-in configures runs the reset script that shieldwatch(8) names
// for it, so an administrator who follows the manual gets a working reset.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/unitfile.hpp>

namespace shieldwatch_test {
namespace {

using namespace testsupport;

// The path of the FILES entry whose text calls it the reset script of an
// instance, with NAME standing for the instance; "" when there is none.
std::string manual_script_path(const std::string &page) {
  std::istringstream in(page);
  bool in_files = false;
  std::string path, text;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".Sh "))
      in_files = line == ".Sh FILES";
    if (!in_files)
      continue;
    if (line.starts_with(".It") || line.starts_with(".El")) {
      if (text.find("reset script of instance NAME") != std::string::npos)
        return path;
      path = line.starts_with(".It Pa ") ? line.substr(7) : "";
      text.clear();
    } else if (!line.starts_with(".")) {
      text += line + " ";
    }
  }
  return "";
}

// The word that follows "-s" in the unit's one ExecStart=.
std::string script_argument(const std::string &unit) {
  const std::vector<std::string> exec = unitfile::values(unit, "Service", "ExecStart");
  if (exec.size() != 1)
    return "";
  std::istringstream words(exec[0]);
  for (std::string word; words >> word;)
    if (word == "-s" && words >> word)
      return word;
  return "";
}

TEST(ShieldwatchUnit, DefaultScriptIsTheOneTheManualNames) {
  const std::string unit = process::read_file(SHIELDWATCH_UNIT);
  const std::string manual = manual_script_path(process::read_file(SHIELDWATCH_MANUAL));
  ASSERT_NE(manual, "") << SHIELDWATCH_MANUAL << " names no reset script of an instance";

  const std::string argument = script_argument(unit);
  ASSERT_TRUE(argument == "${SHIELD_RESET_SCRIPT}" || argument == "$SHIELD_RESET_SCRIPT")
      << "ExecStart= does not pass SHIELD_RESET_SCRIPT to -s: " << argument;
  const std::optional<std::string> script = unitfile::environment(unit, "SHIELD_RESET_SCRIPT");
  ASSERT_TRUE(script) << "the unit sets no SHIELD_RESET_SCRIPT";
  for (const std::string instance : {"shield0", "front-panel"}) {
    std::string expected = manual;
    for (size_t at = expected.find("NAME"); at != std::string::npos;
         at = expected.find("NAME", at + instance.size()))
      expected.replace(at, 4, instance);
    EXPECT_EQ(unitfile::with_instance(*script, instance), expected) << "instance " << instance;
  }
}

}  // namespace
}  // namespace shieldwatch_test
