// The installed shieldwatch-chip@ template, its generator and its udev rule
// together: an instance enabled as shieldwatch(8) says, with its chip named
// in a drop-in, must be wanted by and bound to the very device unit that
// the rule makes of that chip. Were they apart, the watcher would never
// start (nothing wants it, or a unit that never appears does), would start
// at boot without its chip, or would outlive its chip. The generator runs
// as systemd runs it, with a fixture of drop-ins at /etc/systemd/system.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <testsupport/process.hpp>
#include <testsupport/unitfile.hpp>

namespace shieldwatch_test {
namespace {

using namespace testsupport;
namespace fs = std::filesystem;

const std::string kTemplate = "shieldwatch-chip@.service";

bool has(const std::vector<std::string> &list, const std::string &word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The first rule line (not a comment) that holds every one of @parts.
std::string rule_with(const std::vector<std::string> &parts) {
  std::istringstream rules(process::read_file(SHIELDWATCH_CHIP_RULES));
  for (std::string line; std::getline(rules, line);)
    if (!line.starts_with("#") &&
        std::all_of(parts.begin(), parts.end(),
                    [&](const std::string &part) { return line.find(part) != std::string::npos; }))
      return line;
  return "";
}

const std::string kGpioChip = "SUBSYSTEM==\"gpio\", KERNEL==\"gpiochip[0-9]*\"";
const std::string kForSystemd = "TAG+=\"systemd\"";

// The device unit that the rule makes of a chip labelled @label: the alias
// it gives the chip's sysfs entry, which alone shows the label; "" when the
// rule makes none.
std::string label_unit(const std::string &label) {
  const std::string alias = "ENV{SYSTEMD_ALIAS}+=\"";
  std::string line = rule_with({kGpioChip, "ATTR{label}==\"?*\"", kForSystemd, alias});
  if (line.empty())
    return "";
  line = line.substr(line.find(alias) + alias.size());
  std::string path = line.substr(0, line.find('"'));
  const size_t at = path.find("$attr{label}");
  if (at == std::string::npos)
    return "";
  return unitfile::device_unit(path.replace(at, 12, label));
}

// The device unit of the character device /dev/gpiochipN; "" when the rule
// does not make the character devices units.
std::string number_unit(int number) {
  if (rule_with({kGpioChip, "ENV{DEVNAME}==\"?*\"", kForSystemd}).empty())
    return "";
  std::string path = "/dev/gpiochip";
  path += std::to_string(number);
  return unitfile::device_unit(path);
}

// Whether a rule @line applies to a uevent of @action by its ACTION
// conditions (== and !=, each a glob or globs joined by '|', as udev matches
// them); a line without one applies to every action.
bool applies_on(const std::string &line, const std::string &action) {
  static const std::regex condition("ACTION(==|!=)\"([^\"]*)\"");
  for (std::sregex_iterator it(line.begin(), line.end(), condition), end; it != end; ++it) {
    bool matched = false;
    std::istringstream patterns((*it)[2].str());
    for (std::string pattern; std::getline(patterns, pattern, '|');)
      matched = matched || fnmatch(pattern.c_str(), action.c_str(), 0) == 0;
    if (matched != ((*it)[1] == "=="))
      return false;
  }
  return true;
}

// The chip stays a unit for systemd through every uevent but its removal:
// a "change" (udevadm trigger sends one) or "bind" that a rule skipped
// would drop the systemd tag, and systemd would stop the watcher with its
// device unit.
TEST(ChipRules, TagTheChipOnEveryEventButItsRemoval) {
  const std::vector<std::vector<std::string>> rules = {
      {kGpioChip, "ENV{DEVNAME}==\"?*\"", kForSystemd},
      {kGpioChip, "ATTR{label}==\"?*\"", kForSystemd, "ENV{SYSTEMD_ALIAS}+="},
  };
  for (const std::vector<std::string> &parts : rules) {
    const std::string line = rule_with(parts);
    ASSERT_NE(line, "") << "no rule with " << ::testing::PrintToString(parts);
    for (const char *action : {"add", "change", "bind", "unbind", "move", "online", "offline"})
      EXPECT_TRUE(applies_on(line, action)) << action << ": " << line;
    EXPECT_FALSE(applies_on(line, "remove")) << line;
  }
}

class ChipUnit : public ::testing::Test {
 protected:
  void write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // A drop-in of @unit (an instance or the template), as systemctl edit writes it.
  void dropin(const std::string &unit, const std::string &name, const std::string &service) {
    write(etc_ / (unit + ".d") / name, "[Service]\n" + service);
  }
  // What systemctl enable does with the installed template's [Install].
  void enable(const std::string &instance) {
    const std::string unit = process::read_file(SHIELDWATCH_CHIP_UNIT);
    for (const std::string &target : unitfile::words(unit, "Install", "WantedBy")) {
      const fs::path wants = etc_ / (target + ".wants");
      fs::create_directories(wants);
      fs::create_symlink("/lib/systemd/system/" + kTemplate, wants / unit_of(instance));
    }
  }
  static std::string unit_of(const std::string &instance) {
    return "shieldwatch-chip@" + instance + ".service";
  }
  // Runs the generator with @env added to its environment.
  void generate(const std::vector<std::string> &env = {}) {
    process::Options options;
    options.env = env;
    fs::create_directories(run_);
    options.mounts = {{"/etc/systemd/system", etc_.string()},
                      {"/run/systemd/system", run_.string()}};
    const process::Result result =
        process::run({"/bin/sh", SHIELDWATCH_CHIP_GENERATOR, out_.string(), "/nonexistent",
                      "/nonexistent"},
                     options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  // The units whose .wants the generator linked @instance into.
  std::vector<std::string> wanted_by(const std::string &instance) {
    std::vector<std::string> units;
    if (!fs::exists(out_))
      return units;
    for (const fs::directory_entry &dir : fs::directory_iterator(out_)) {
      const std::string name = dir.path().filename();
      if (name.ends_with(".wants") && fs::is_symlink(dir.path() / unit_of(instance)))
        units.push_back(name.substr(0, name.size() - 6));
    }
    return units;
  }
  // The generator's drop-ins of @instance, joined.
  std::string generated(const std::string &instance) {
    std::string text;
    const fs::path dir = out_ / (unit_of(instance) + ".d");
    if (fs::is_directory(dir))
      for (const fs::directory_entry &file : fs::directory_iterator(dir))
        text += process::read_file(file.path());
    return text;
  }
  // Wanted by @device alone, bound to it and ordered after it.
  void expect_started_by(const std::string &instance, const std::string &device) {
    ASSERT_NE(device, "") << "the rule makes no device unit of this chip";
    EXPECT_EQ(wanted_by(instance), std::vector<std::string>{device}) << "what starts it";
    const std::string dropins = generated(instance);
    EXPECT_TRUE(has(unitfile::words(dropins, "Unit", "BindsTo"), device))
        << "nothing stops it when its chip goes:\n" << dropins;
    EXPECT_TRUE(has(unitfile::words(dropins, "Unit", "After"), device))
        << "it may start before its chip:\n" << dropins;
  }

  // @instance as its drop-ins name its chip's @device unit; "" for none, an
  // instance then started at boot, where the watcher refuses it.
  void expect_chip_of(const std::string &instance, const std::string &device) {
    if (device.empty())
      EXPECT_EQ(wanted_by(instance), std::vector<std::string>{"multi-user.target"});
    else
      expect_started_by(instance, device);
  }

  process::TempDir dir_{"chip-unit"};
  const fs::path etc_ = dir_.path() / "etc";
  const fs::path run_ = dir_.path() / "run";
  const fs::path out_ = dir_.path() / "generator";
};

TEST_F(ChipUnit, EachWayOfNamingTheChipStartsItByThatChipsDevice) {
  const struct {
    const char *chip;
    std::string device;
  } cases[] = {
      {"cp2112_gpio", label_unit("cp2112_gpio")},
      // Not a device name: shieldwatch -c takes it as a label too.
      {"gpiochip_x", label_unit("gpiochip_x")},
      {"3", number_unit(3)},
      {"gpiochip3", number_unit(3)},
      {"/dev/gpiochip3", number_unit(3)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.chip);
    fs::remove_all(etc_);
    fs::remove_all(out_);
    dropin(unit_of("shield0"), "override.conf",
           std::string("Environment=SHIELD_RESET_CHIP=") + c.chip +
               " SHIELD_RESET_INPUT=1 SHIELD_RESET_OUTPUT=0\n");
    enable("shield0");
    generate();
    expect_started_by("shield0", c.device);
    EXPECT_EQ(unitfile::values(generated("shield0"), "Service", "ExecStartPre"),
              std::vector<std::string>{})
        << "a chip's watcher is held up";
  }
}

TEST_F(ChipUnit, OnlyEnabledInstancesAndNeverAtBootWithAChip) {
  dropin(unit_of("shield0"), "override.conf", "Environment=SHIELD_RESET_CHIP=cp2112_gpio\n");
  dropin(unit_of("shield1"), "override.conf", "Environment=SHIELD_RESET_CHIP=cp2112_gpio\n");
  enable("shield0");
  generate();
  expect_started_by("shield0", label_unit("cp2112_gpio"));
  EXPECT_EQ(wanted_by("shield1"), std::vector<std::string>{}) << "not enabled, yet started";
  EXPECT_EQ(generated("shield1"), "");
}

// Without a chip the watcher would take its lines as sysfs GPIO numbers (an
// unset one as GPIO 0): the instance is refused before it starts, and says
// why, as systemd runs the generated command.
TEST_F(ChipUnit, AnInstanceWithoutAChipStartsAtBootToSayWhatIsMissing) {
  dropin(unit_of("shield0"), "override.conf", "Environment=SHIELD_RESET_INPUT=1\n");
  enable("shield0");
  generate();
  EXPECT_EQ(wanted_by("shield0"), std::vector<std::string>{"multi-user.target"});
  const std::string dropins = generated("shield0");
  EXPECT_EQ(unitfile::words(dropins, "Unit", "BindsTo"), std::vector<std::string>{});
  const std::vector<std::string> checks = unitfile::values(dropins, "Service", "ExecStartPre");
  ASSERT_EQ(checks.size(), 1u) << "nothing refuses it:\n" << dropins;
  const process::Result r = process::run(unitfile::command(checks[0]));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No GPIO chip given: set SHIELD_RESET_CHIP in a drop-in, see shieldwatch(8)\n");
}

// Drop-ins are read as systemd reads them: by file name across the
// instance's and the template's, the last assignment counting, an empty Environment= clearing the rest, quotes
// grouping, and nothing outside [Service].
TEST_F(ChipUnit, TheChipIsTheOneSystemdGivesTheWatcher) {
  const struct {
    const char *what;
    std::vector<std::pair<std::string, std::string>> dropins;  // unit/name, text
    std::string device;                                        // "" for none
  } cases[] = {
      {"the later file",
       {{unit_of("a") + "/20-chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=late\n"},
        {unit_of("a") + "/10-chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=early\n"}},
       label_unit("late")},
      {"the template's later file over the instance's",
       {{kTemplate + "/20-chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=all\n"},
        {unit_of("a") + "/10-chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=mine\n"}},
       label_unit("all")},
      {"the template's alone",
       {{kTemplate + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=all\n"}},
       label_unit("all")},
      {"the last on a line, quoted",
       {{unit_of("a") + "/chip.conf",
         "[Service]\nEnvironment=SHIELD_RESET_CHIP=x \"SHIELD_RESET_CHIP=y\" SHIELD_RESET_INPUT=1\n"}},
       label_unit("y")},
      {"none after an empty Environment=",
       {{unit_of("a") + "/chip.conf",
         "[Service]\nEnvironment=SHIELD_RESET_CHIP=x\nEnvironment=\nEnvironment=SHIELD_RESET_INPUT=1\n"}},
       ""},
      {"none from another section",
       {{unit_of("a") + "/chip.conf", "[Unit]\nEnvironment=SHIELD_RESET_CHIP=x\n[Service]\n"}},
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(etc_);
    fs::remove_all(out_);
    for (const auto &[file, text] : c.dropins) {
      const size_t slash = file.find('/');
      write(etc_ / (file.substr(0, slash) + ".d") / file.substr(slash + 1), text);
    }
    enable("a");
    generate();
    expect_chip_of("a", c.device);
  }
}

// Of drop-ins with the same name the one in the folder that systemd reads
// first counts alone: /etc before /run, and within a folder the instance's
// before the template's. One linked to /dev/null hides the others.
TEST_F(ChipUnit, ADropInHidesTheOnesOfItsNameThatSystemdReadsLater) {
  const struct {
    const char *what;
    // folder (etc_ or run_), unit/name, text (nullptr: a link to /dev/null)
    std::vector<std::tuple<const fs::path *, std::string, const char *>> dropins;
    std::string device;  // "" for none
  } cases[] = {
      {"/etc's over /run's",
       {{&etc_, unit_of("a") + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=etc\n"},
        {&run_, unit_of("a") + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=run\n"}},
       label_unit("etc")},
      {"/etc's template's over /run's instance's",
       {{&etc_, kTemplate + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=etc\n"},
        {&run_, unit_of("a") + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=run\n"}},
       label_unit("etc")},
      {"the instance's over the template's in one folder",
       {{&run_, unit_of("a") + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=mine\n"},
        {&run_, kTemplate + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=all\n"}},
       label_unit("mine")},
      {"/run's of a later name over /etc's",
       {{&etc_, unit_of("a") + "/10-chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=etc\n"},
        {&run_, unit_of("a") + "/20-chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=run\n"}},
       label_unit("run")},
      {"none where /etc's is /dev/null",
       {{&etc_, unit_of("a") + "/chip.conf", nullptr},
        {&run_, unit_of("a") + "/chip.conf", "[Service]\nEnvironment=SHIELD_RESET_CHIP=run\n"}},
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(etc_);
    fs::remove_all(run_);
    fs::remove_all(out_);
    for (const auto &[folder, file, text] : c.dropins) {
      const size_t slash = file.find('/');
      const fs::path path = *folder / (file.substr(0, slash) + ".d") / file.substr(slash + 1);
      if (text) {
        write(path, text);
      } else {
        fs::create_directories(path.parent_path());
        fs::create_symlink("/dev/null", path);
      }
    }
    enable("a");
    generate();
    expect_chip_of("a", c.device);
  }
}

// systemd orders drop-ins by the bytes of their names ("B.conf" before
// "a.conf"), whatever the locale that the generator is run in, where an
// English collation would put "a.conf" first.
TEST_F(ChipUnit, DropInsAreReadInByteOrderInAnyLocale) {
  const fs::path locales = dir_.path() / "locale";
  const std::vector<std::string> english = {"LOCPATH=" + locales.string(), "LC_ALL=en_US.UTF-8"};
  fs::create_directories(locales);
  process::run({"/usr/bin/localedef", "-i", "en_US", "-f", "UTF-8",
                (locales / "en_US.UTF-8").string()});
  if (!fs::is_directory(locales / "en_US.UTF-8"))
    GTEST_SKIP() << "localedef cannot make en_US.UTF-8 here (Debian's locales package is missing)";
  process::Options in_english;
  in_english.env = english;
  ASSERT_EQ(process::run({"/bin/sh", "-c", "printf 'a\\nB\\n' | sort | head -n 1"}, in_english).out,
            "a\n")
      << "the locale made orders as bytes do: this test would show nothing";

  dropin(unit_of("a"), "a.conf", "Environment=SHIELD_RESET_CHIP=lower\n");
  dropin(unit_of("a"), "B.conf", "Environment=SHIELD_RESET_CHIP=upper\n");
  enable("a");
  generate(english);
  expect_started_by("a", label_unit("lower"));
}

}  // namespace
}  // namespace shieldwatch_test
