// A unit file read the way systemd reads the few things the tests look at:
// "[Section]" headers, "Key=value" lines (blanks around '=' dropped,
// '#' and ';' lines skipped, a trailing '\' joining the next line), and
// Environment= assignments, later ones overriding earlier ones; and the
// assignments of an environment file. Also the actions that a udev rule
// line applies to.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport::unitfile {

// The values of every @key line in @section of @unit (the file's text),
// in order; an empty value stays in the list, as it resets a list setting.
std::vector<std::string> values(const std::string &unit, const std::string &section,
                                const std::string &key);

// The value that the [Service] Environment= lines give @name: the last
// assignment wins, an empty Environment= clears all before it; double or
// single quotes around one assignment are removed.
std::optional<std::string> environment(const std::string &unit, const std::string &name);

// The "NAME=value" assignments of an EnvironmentFile= file's text @text, in
// order: blank lines and '#' or ';' lines skipped, blanks around the value
// dropped, and one pair of double or single quotes around it removed.
std::vector<std::string> environment_file(const std::string &text);

// @text with the instance specifiers %i and %I replaced by @instance and
// "%%" by "%"; other specifiers are left as they are.
std::string with_instance(const std::string &text, const std::string &instance);

// The space-separated words of every @key line in @section, as systemd
// joins a list setting (BindsTo=, WantedBy=...).
std::vector<std::string> words(const std::string &unit, const std::string &section,
                               const std::string &key);

// The words of a command line (ExecStart= and the like) as systemd splits
// one without variables or specifiers: blank-separated, each bare or wholly
// in double or single quotes.
std::vector<std::string> command(const std::string &line);

// systemd's name for the device unit of @path (systemd-escape --path
// --suffix=device).
std::string device_unit(const std::string &path);

// Whether the ACTION keys of the udev rule @line let it apply to a uevent
// of @action ("add", "change", ...), as udev matches them: each
// ACTION=="..." must match and each ACTION!="..." must not, a value being
// shell glob patterns with '|' between them; a line without one applies to
// every action.
bool rule_applies_to(const std::string &line, const std::string &action);

}  // namespace testsupport::unitfile
