// Unit file reading for the tests: see <testsupport/unitfile.hpp>.
#include <fnmatch.h>

#include <cstdio>
#include <regex>
#include <sstream>

#include <testsupport/unitfile.hpp>

namespace testsupport::unitfile {
namespace {

std::string trimmed(const std::string &text) {
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos)
    return "";
  // The second search cannot fail: a character that is not blank was found above, so the count is
  // at least 1.
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The words of an Environment= value: blank-separated, each either bare or
// wholly in double or single quotes.
std::vector<std::string> assignments(const std::string &value) {
  std::vector<std::string> words;
  size_t at = 0;
  while (true) {
    at = value.find_first_not_of(" \t", at);
    if (at == std::string::npos)
      return words;
    // A quote counts only where a word starts: "A=b c" D=e with its quotes gives A=b c and D=e,
    // while A="b c" splits at the blank and keeps both quote characters.
    if (value[at] == '"' || value[at] == '\'') {
      const size_t end = value.find(value[at], at + 1);
      // Without a closing quote the word runs to the end of the value, as substr() takes npos for
      // the rest.
      words.push_back(value.substr(at + 1, end == std::string::npos ? end : end - at - 1));
      at = end == std::string::npos ? end : end + 1;
    } else {
      const size_t end = value.find_first_of(" \t", at);
      words.push_back(value.substr(at, end == std::string::npos ? end : end - at));
      at = end;
    }
    if (at == std::string::npos)
      return words;
  }
}

}  // namespace

std::vector<std::string> values(const std::string &unit, const std::string &section,
                                const std::string &key) {
  std::istringstream in(unit);
  std::vector<std::string> found;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    // Joins before trimming and parsing, and tests the joined line again, so a chain of
    // continuations becomes one line. The backslash turns into a blank, which keeps the words on
    // either side apart; on the last line of the text it is trimmed off.
    while (!line.empty() && line.back() == '\\') {
      line.back() = ' ';
      std::string next;
      if (!std::getline(in, next))
        break;
      line += next;
    }
    line = trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';')
      continue;
    if (line[0] == '[') {
      current = line;
      continue;
    }
    // Splits at the first '=' only: Environment=A=b has the key Environment and the value A=b,
    // which environment() splits again. Keys ahead of any header never match, as the current
    // section is still empty and has no brackets.
    const size_t eq = line.find('=');
    if (current == "[" + section + "]" && eq != std::string::npos &&
        trimmed(line.substr(0, eq)) == key)
      found.push_back(trimmed(line.substr(eq + 1)));
  }
  return found;
}

std::vector<std::string> command(const std::string &line) {
  return assignments(line);
}

std::optional<std::string> environment(const std::string &unit, const std::string &name) {
  std::optional<std::string> value;
  for (const std::string &line : values(unit, "Service", "Environment")) {
    // Relies on values() keeping empty values in their place. A reset leaves no value at all,
    // whereas an assignment NAME= leaves an empty string.
    if (line.empty())
      value.reset();
    for (const std::string &word : assignments(line))
      if (word.starts_with(name + "="))
        value = word.substr(name.size() + 1);
  }
  return value;
}

std::vector<std::string> environment_file(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    const size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == ';' || eq == std::string::npos)
      continue;
    std::string value = trimmed(line.substr(eq + 1));
    // The size test keeps a lone quote character from counting as both ends of a pair. Blanks
    // inside the quotes survive, as trimming came first: K = " a" gives K= a.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    found.push_back(trimmed(line.substr(0, eq)) + "=" + value);
  }
  return found;
}

std::string with_instance(const std::string &text, const std::string &instance) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      const char letter = text[i + 1];
      if (letter == 'i' || letter == 'I' || letter == '%') {
        out += letter == '%' ? "%" : instance;
        // Steps over the letter, so a pair is consumed whole: %%i gives %i, not a percent sign and
        // the instance.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<std::string> words(const std::string &unit, const std::string &section,
                               const std::string &key) {
  std::vector<std::string> all;
  for (const std::string &value : values(unit, section, key)) {
    std::istringstream in(value);
    for (std::string word; in >> word;)
      all.push_back(word);
  }
  return all;
}

// Turns /dev/i2c-1 into dev-i2c\x2d1.device: slashes become '-', and a '-' in the path is escaped.
std::string device_unit(const std::string &path) {
  std::string name;
  const size_t begin = path.find_first_not_of('/');
  for (size_t i = begin; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      // A '-' at the end of the name can only come from a slash, so this folds a run of slashes
      // into one.
      if (!name.empty() && name.back() != '-')
        name += '-';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == ':' || c == '_' || (c == '.' && i != begin)) {
      name += c;
    } else {
      char hex[5];
      // The cast keeps a byte from 0x80 up from being sign-extended where char is signed; two
      // digits then always suffice for the buffer.
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
      name += hex;
    }
  }
  return name + ".device";
}

bool rule_applies_to(const std::string &line, const std::string &action) {
  // The backslash before the last quote keeps the parenthesis and quote from ending the raw string
  // early.
  static const std::regex key(R"(ACTION\s*(==|!=)\s*"([^"]*)\")");
  for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it) {
    const std::string patterns = (*it)[2];
    bool matched = false;
    std::istringstream alternatives(patterns);
    for (std::string one; std::getline(alternatives, one, '|');)
      matched = matched || fnmatch(one.c_str(), action.c_str(), 0) == 0;
    // Each key can only veto: for "change", ACTION=="add|change" passes on to the next key and
    // ACTION!="change" refuses. An empty value has no alternatives, so it matches nothing.
    if (matched != ((*it)[1] == "=="))
      return false;
  }
  return true;
}

}  // namespace testsupport::unitfile
