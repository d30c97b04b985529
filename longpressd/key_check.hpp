// longpressd's one look at its device before it watches: whether the device
// can send the power key at all.
#pragma once

namespace longpressd {

// Says once on standard error, as a warning for the journal, when the
// device @fd (the watched event device) cannot send KEY_POWER: its name,
// and the other event device beside it that can, if one does. A device
// that does not tell its keys is taken as it is: nothing is said.
void check_power_key(int fd);

}  // namespace longpressd
