// What gy65-read and the Python module take as a sensor's bus, address and
// mode; beyond these each refuses the request before the bus is opened
// (orvek::GY65 itself clamps the mode and hands any address to lowio).
// Built into both; never installed.
#pragma once

namespace orvek {

inline constexpr long kMaxBus = 0x7FFFFFFF;  // an int, as lowio takes it
// 0x00-0x02 and 0x78-0x7F are reserved by the I2C bus itself.
inline constexpr long kMinAddress = 0x03;
inline constexpr long kMaxAddress = 0x77;
inline constexpr long kMaxMode = 3;  // the finest pressure oversampling

}  // namespace orvek
