// Parsing of what programs and tests write to boardsim's files, as the
// kernel's sysfs attributes take their input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport::boardsim {

// The text without the one line feed that echo appends.
std::string_view chomp(std::string_view s);
// A whole number, decimal or 0x hexadecimal, with nothing else around it.
bool parse_number(std::string_view s, long long &out);
// The words of @line, split at blanks and tabs.
std::vector<std::string_view> words(std::string_view line);
// The words from @w[@from] on as one text, a blank between each two: a name.
std::string joined(const std::vector<std::string_view> &w, size_t from);

}  // namespace testsupport::boardsim
