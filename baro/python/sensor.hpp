// The object behind orvek.baro.GY65: one orvek::GY65 that Python code may
// close, and share between threads. The class itself wants one thread at a
// time; here a lock per object serialises the calls instead, so that two
// threads never interleave their transfers on the object's bus context.
#pragma once

#include <memory>
#include <mutex>

#include <orvek/gy65.hpp>

namespace orvek::python {

class Sensor {
 public:
  // Opens the sensor as orvek::GY65(@bus, @address, @mode) does, console
  // lines included. Whether the chip identified is ready() afterwards.
  Sensor(int bus, int address, unsigned char mode);

  int bus() const noexcept { return bus_; }
  int address() const noexcept { return address_; }
  // The oversampling setting in effect: the class holds larger modes at 3.
  int mode() const noexcept { return mode_; }
  // Whether the constructor found the chip and a calibration that gives
  // temperatures; an object that is not ready never gives a reading.
  bool ready() noexcept;
  bool closed() noexcept;
  // Closes the bus; a second close does nothing. Waits for a reading that
  // another thread is taking.
  void close() noexcept;

  // The readings of orvek::GY65, each run under the object's lock; the
  // class's no-reading values (NaN, 0) come through unchanged.
  // @return false when the object is closed, and nothing is read.
  bool temperature(float &celsius) noexcept;
  bool pressure(int32_t &pascals) noexcept;
  bool altitude(float sealevel, float &metres) noexcept;
  bool sealevelPressure(float altitude, int32_t &pascals) noexcept;

 private:
  const int bus_;
  const int address_;
  const int mode_;
  std::mutex lock_;
  std::unique_ptr<orvek::GY65> sensor_;  // null once closed
};

}  // namespace orvek::python
