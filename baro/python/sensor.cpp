// orvek::python::Sensor: see sensor.hpp.
#include "sensor.hpp"

#include "probe.hpp"

namespace orvek::python {

// The class gets @mode as given and limits it itself; mode_ repeats that limit so that mode()
// reports the setting in effect, 3 for a given 7.
Sensor::Sensor(int bus, int address, unsigned char mode)
    : bus_(bus),
      address_(address),
      mode_(mode <= 3 ? mode : 3),
      sensor_(std::make_unique<orvek::GY65>(bus, address, mode)) {}

bool Sensor::ready() noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  // The null test comes first, so a closed object counts as not ready instead of being
  // dereferenced.
  return sensor_ && orvek::identified(*sensor_);
}

bool Sensor::closed() noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  return !sensor_;
}

void Sensor::close() noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  // Destroyed under the lock, so no reading can still be using the object. The null pointer left
  // behind is what each reading tests for.
  sensor_.reset();
}

bool Sensor::temperature(float &celsius) noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  // On a closed object the output argument stays untouched.
  if (!sensor_)
    return false;
  celsius = sensor_->getTemperature();
  return true;
}

bool Sensor::pressure(int32_t &pascals) noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!sensor_)
    return false;
  pascals = sensor_->getPressure();
  return true;
}

bool Sensor::altitude(float sealevel, float &metres) noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!sensor_)
    return false;
  metres = sensor_->getAltitude(sealevel);
  return true;
}

bool Sensor::sealevelPressure(float altitude, int32_t &pascals) noexcept {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!sensor_)
    return false;
  pascals = sensor_->getSealevelPressure(altitude);
  return true;
}

}  // namespace orvek::python
