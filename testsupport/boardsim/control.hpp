// boardsim's control files sim/gpio, sim/input and sim/i2c, through which
// tests set what the devices deliver and read what programs did with them;
// `boardsim --help` lists the commands and reports. Called with the board
// mutex held.
#pragma once

#include <string>
#include <string_view>

#include "state.hpp"

namespace testsupport::boardsim {

// Carries out the commands in @text, one per line, on the device of
// control file @kind; stops at the first wrong one. @return 0 or -EINVAL.
int control(Kind kind, std::string_view text);
// What control file @kind reads.
std::string control_report(Kind kind);

}  // namespace testsupport::boardsim
