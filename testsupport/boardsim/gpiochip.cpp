// The board's GPIO chips: see gpiochip.hpp. Three chips as a shield sees
// them: the board's own, and two USB bridges of the same make that share a
// label, each with a button and a reset line named, and no debounce.
#include "gpiochip.hpp"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>

#include <testsupport/gpiochip.hpp>

#include "parse.hpp"

namespace testsupport::boardsim {

namespace {

using testsupport::gpiochip::ChipModel;
using testsupport::gpiochip::Standin;

const std::vector<ChipModel> &chips() {
  static const std::vector<ChipModel> models = {
      {"velmar-gpio", {"", "", "led", ""}},
      // hid-cp2112's interrupts are nested in its poll of the bridge: the
      // kernel's software debouncer cannot take one, and the request with
      // a debounce fails with EINVAL (the bridge has no debounce of its own).
      {"cp2112", {"button", "reset", "", "", "", "", "", ""}, true, EINVAL},
      {"cp2112", {"button", "reset", "", "", "", "", "", ""}, true, EINVAL},
  };
  return models;
}

std::unique_ptr<Standin> standin;

}  // namespace

bool gpiochips_start(const std::string &socket) {
  try {
    standin = std::make_unique<Standin>(chips(), "", socket);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "boardsim: %s\n", e.what());
    return false;
  }
  return true;
}

int gpiochips_control(const std::vector<std::string_view> &w) {
  long long chip = 0, line = 0, level = 0;
  if (w.size() != 4 || w[0] != "chip" || !parse_number(w[1], chip) || chip < 0 ||
      chip >= static_cast<long long>(chips().size()) || !parse_number(w[2], line) || line < 0 ||
      line >= static_cast<long long>(chips()[static_cast<size_t>(chip)].line_names.size()) ||
      !parse_number(w[3], level) || (level != 0 && level != 1))
    return -EINVAL;
  if (!standin)
    return -ENODEV;
  standin->set_input(static_cast<int>(chip), static_cast<uint32_t>(line), static_cast<int>(level));
  return 0;
}

std::string gpiochips_report() {
  std::string text;
  if (!standin)
    return text;
  for (size_t c = 0; c < chips().size(); ++c) {
    const std::vector<std::string> &names = chips()[c].line_names;
    for (uint32_t line = 0; line < names.size(); ++line) {
      const std::string holder = standin->holder(static_cast<int>(c), line);
      const std::vector<int> outputs = standin->outputs(static_cast<int>(c), line);
      if (holder.empty() && outputs.empty())
        continue;
      text += "chip " + std::to_string(c) + " " + std::to_string(line) + " " +
              (names[line].empty() ? "-" : names[line]) + " " + (holder.empty() ? "-" : holder);
      for (int v : outputs)
        text += " o" + std::to_string(v);
      text += "\n";
    }
  }
  return text;
}

}  // namespace testsupport::boardsim
