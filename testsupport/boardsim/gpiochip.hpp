// The board's GPIO chips, for a person at the play shell: the /dev/gpiochipN
// stand-in's model, served from boardsim so that its control file drives
// the lines as it drives the sysfs ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport::boardsim {

// Serves the chips to programs that preload the stand-in with @socket as
// its name. @return false (with a message) when it cannot.
bool gpiochips_start(const std::string &socket);
// "chip C LINE LEVEL": the level that line LINE of gpiochipC reads.
// @return 0, -EINVAL for a wrong command, -ENODEV when no chips are served.
int gpiochips_control(const std::vector<std::string_view> &words);
// A line per chip line that is held or was driven: "chip C LINE NAME
// HOLDER o0 o1 ...", "-" for no name or holder; "" when no chips are served.
std::string gpiochips_report();

}  // namespace testsupport::boardsim
