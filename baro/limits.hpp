// What gy65-read and the Python module take as a sensor's bus, address and
// mode; beyond these each refuses the request before the bus is opened
// (orvek::GY65 itself clamps the mode and hands any address to lowio).
// Built into both; never installed.
#pragma once

#include <lowio/i2c.h>

namespace orvek {

inline constexpr long kMaxBus = 0x7FFFFFFF;  // an int, as lowio takes it
inline constexpr long kMinAddress = LOWIO_I2C_ADDRESS_MIN;
inline constexpr long kMaxAddress = LOWIO_I2C_ADDRESS_MAX;
inline constexpr long kMaxMode = 3;  // the finest pressure oversampling

}  // namespace orvek
