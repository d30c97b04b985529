// Parsing of what is written to boardsim's files: see parse.hpp.
#include "parse.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace testsupport::boardsim {

std::string_view chomp(std::string_view s) {
  if (!s.empty() && s.back() == '\n')
    s.remove_suffix(1);
  return s;
}

bool parse_number(std::string_view s, long long &out) {
  // strtoll() needs a terminated string, which a view does not promise.
  std::string text(s);
  // strtoll() skips leading white space by itself, so blanks, tabs and line feeds are refused
  // first.
  if (text.empty() || text.find_first_of(" \t\n") != std::string::npos)
    return false;
  char *end = nullptr;
  errno = 0;
  // Base 0 goes by the prefix: "0x10" gives 16, "010" gives 8. Overflow shows only in errno, hence
  // the reset.
  out = std::strtoll(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0';
}

// The words are views into the text of @line, which must outlive them; runs of blanks give no
// empty words.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t j = line.find_first_of(" \t", i);
    if (j == std::string_view::npos)
      j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string joined(const std::vector<std::string_view> &w, size_t from) {
  std::string text;
  for (size_t i = from; i < w.size(); ++i) {
    if (i > from)
      text += ' ';
    text.append(w[i]);
  }
  return text;
}

}  // namespace testsupport::boardsim
