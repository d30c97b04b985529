// Fuzzes shieldwatch's command line: the program's own option parsing and
// checks, fed argument vectors from the input (words separated by
// NUL bytes), checked against a plainly written model of the POSIX option
// rules for ":vi:o:s:c:d:" with atoi conversion.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

using shieldwatch::Settings;

// Model of atoi: skips blanks, takes one sign, then reads digits up to the first other character,
// so "12ab" gives 12 and "ab" gives 0.
int model_atoi(const char *word) {
  while (*word == ' ' || (*word >= '\t' && *word <= '\r'))
    ++word;
  const bool negative = *word == '-';
  if (*word == '-' || *word == '+')
    ++word;
  int64_t n = 0;
  // Digits past 2^40 are read but no longer added, so n stays far outside the int range without
  // overflowing int64_t.
  for (; *word >= '0' && *word <= '9'; ++word)
    if (n < (int64_t{1} << 40))
      n = n * 10 + (*word - '0');
  n = negative ? -n : n;
  return n >= INT32_MIN && n <= INT32_MAX ? static_cast<int>(n) : 0;  // out of range: not compared
}

bool in_range(const char *word) {
  // Words whose number leaves the int range have no defined atoi result.
  char *end;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would be taken for this
  // word's.
  errno = 0;
  const long long n = strtoll(word, &end, 10);
  return errno == 0 && n >= INT32_MIN && n <= INT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!freopen("/dev/null", "w", stdout))
    abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words{"shieldwatch"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  // A last word needs no closing NUL; two NULs in a row give an empty word.
  if (!word.empty())
    words.push_back(word);
  // Built only once words is complete: a later push_back could move the strings and leave these
  // pointers dangling.
  std::vector<char *> argv;
  for (auto &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);

  Settings model;
  bool comparable = true;
  for (size_t i = 1; i < words.size(); ++i) {
    const char *w = words[i].c_str();
    if (w[0] != '-' || w[1] == '\0')
      break;
    if (strcmp(w, "--") == 0)
      break;
    // Walks a cluster of letters: "-vvi5" counts v twice, then i takes "5" and ends the word.
    for (size_t j = 1; w[j]; ++j) {
      const char letter = w[j];
      if (letter != 'i' && letter != 'o' && letter != 's' && letter != 'c' && letter != 'd') {
        // Unknown letters add nothing, and the scan goes on within the same word.
        model.verbose_level += letter == 'v';
        continue;
      }
      // The argument is the rest of the word or, failing that, the whole next word, even one
      // starting with '-'; ++i keeps the outer loop from reading it again as options. With no word
      // left, the setting keeps its default.
      const char *arg =
          w[j + 1] ? w + j + 1 : (i + 1 < words.size() ? words[++i].c_str() : nullptr);
      if (arg && letter == 's')
        model.reset_script = arg;
      if (arg && letter == 'c')
        model.chip = arg;
      if (arg && letter == 'd')
        model.debounce_word = arg;
      if (arg && (letter == 'i' || letter == 'o')) {
        // One number out of range drops the comparison of both GPIOs for this input, even if a
        // later option replaces it.
        comparable = comparable && in_range(arg);
        (letter == 'i' ? model.reset_input_gpio : model.reset_output_gpio) = model_atoi(arg);
      }
      break;
    }
  }

  Settings settings;
  optind = 0;  // glibc: start a fresh scan
  shieldwatch::parse_options(static_cast<int>(words.size()), argv.data(), settings);
  // reset_script may be null on either side, so strcmp runs only when both are set.
  if (settings.verbose_level != model.verbose_level ||
      (settings.reset_script != model.reset_script &&
       (!settings.reset_script || !model.reset_script ||
        strcmp(settings.reset_script, model.reset_script) != 0)))
    abort();
  if (settings.chip != model.chip || settings.debounce_word != model.debounce_word)
    abort();
  if (comparable && (settings.reset_input_gpio != model.reset_input_gpio ||
                     settings.reset_output_gpio != model.reset_output_gpio))
    abort();
  shieldwatch::check_settings(settings);
  return 0;
}
