// orvek.baro, the Python module of liborvek-baro: the class GY65 over
// orvek::GY65, with Python's errors for an absent sensor and for a reading
// without result, and the conversion waits taken without the GIL.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "adapter.hpp"
#include "limits.hpp"
#include "probe.hpp"
#include "sensor.hpp"

namespace py = pybind11;
using orvek::python::Sensor;

namespace {

// An integer argument as Python takes an index: an int of any size, or an
// object with __index__ (no float), so that a value beyond C's types is
// refused as out of range, as a smaller one is, not as of the wrong type.
struct Integer {
  py::object value;
};

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<Integer> {
  PYBIND11_TYPE_CASTER(Integer, const_name("int"));
  bool load(handle source, bool) {
    if (!PyIndex_Check(source.ptr()))
      return false;
    value.value = reinterpret_steal<object>(PyNumber_Index(source.ptr()));
    if (!value.value)
      PyErr_Clear();
    return static_cast<bool>(value.value);
  }
};

}  // namespace pybind11::detail

namespace {

// The exception classes, alive as long as the module.
PyObject *notFoundError = nullptr;
PyObject *busPermissionError = nullptr;
PyObject *busNotFoundError = nullptr;
// Both pointers are filled in by PYBIND11_MODULE before Python code can reach the functions that
// raise. Each keeps the reference that came with the creation of its class, so the class outlives
// even a deletion of its name from the module.
PyObject *noReadingError = nullptr;

// The class of the SensorNotFoundError for a probe that failed with @error:
// for the errno values that OSError(errno, ...) turns into PermissionError
// and FileNotFoundError, the class that is also that one, so that either
// except clause takes it.
PyObject *notFoundClass(int error) {
  if (error == EACCES || error == EPERM)
    return busPermissionError;
  if (error == ENOENT)
    return busNotFoundError;
  return notFoundError;
}

std::string device(const Sensor &s) {
  char path[PATH_MAX];
  orvek::busDevice(s.bus(), path, sizeof(path));
  return path;
}

std::string where(const Sensor &s) {
  char text[PATH_MAX + 64];
  orvek::describeSensor(s.bus(), s.address(), text, sizeof(text));
  return text;
}

// Raises SensorNotFoundError for @s, whose chip did not identify, with what
// the bus answers to the identification now.
[[noreturn]] void raiseNotFound(const Sensor &s) {
  orvek::Probe probe;
  char message[1024];
  {
    const py::gil_scoped_release unlocked;
    probe = orvek::probeBus(s.bus(), s.address());
    orvek::describeProbe(probe, "/sys", message, sizeof(message));
  }
  // Made as OSError(errno, strerror, filename) makes it where a system error
  // is the cause, so that the three are OSError's own; str() gives the message.
  PyObject *const cls = notFoundClass(probe.error);
  const py::object type = py::reinterpret_borrow<py::object>(cls);
  const std::string path = device(s);
  py::object error = probe.error != 0 ? type(probe.error, std::strerror(probe.error), path)
                                      : type(message);
  error.attr("_message") = message;
  error.attr("device") = path;
  error.attr("bus") = s.bus();
  error.attr("address") = s.address();
  error.attr("chip_id") = probe.chipId >= 0 ? py::object(py::int_(probe.chipId)) : py::none();
  PyErr_SetObject(cls, error.ptr());
  throw py::error_already_set();
}

// str() of a SensorNotFoundError: the module's message, where OSError's own
// would give "[Errno 2] No such file or directory: '/dev/i2c-5'"; OSError's
// own for one made elsewhere.
py::object notFoundText(const py::object &self) {
  if (py::hasattr(self, "_message"))
    return self.attr("_message");
  return py::handle(PyExc_OSError).attr("__str__")(self);
}

// Here @what completes the sentence "the sensor on ... gave", so callers begin it with "no
// temperature", "no pressure" and so on. Needs the GIL, which unlocked() has taken back by the
// time a reading is judged.
[[noreturn]] void raiseNoReading(const Sensor &s, const std::string &what) {
  PyErr_SetString(noReadingError, ("the sensor on " + where(s) + " gave " + what).c_str());
  throw py::error_already_set();
}

// Runs @read on @s without the GIL, so that other threads run through the
// conversion waits and through the wait for the object's lock.
template <class T, class Read>
T unlocked(Read read) {
  T value{};
  bool open = false;
  {
    const py::gil_scoped_release released;
    // @read must not touch a Python object, as the GIL is not held. It returns false only for a
    // closed object; a reading without result still returns true and leaves its NaN or 0 in value
    // for the caller to judge.
    open = read(value);
  }
  if (!open)
    throw py::value_error("I/O operation on a closed GY65");
  return value;
}

// @n as an int, when it lies within [@min, @max]; else raises ValueError
// with @message, a format of str.format() that is given @min, @max and @n.
int inRange(const Integer &n, long min, long max, const char *message) {
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(n.value.ptr(), &overflow);
  if (overflow != 0 || value < min || value > max)
    throw py::value_error(py::str(message).format(min, max, n.value));
  return static_cast<int>(value);
}

// Stricter than orvek::GY65, which takes a larger mode as 3 and hands any
// address to lowio: the module refuses what gy65-read refuses as a usage
// error, before the bus is opened.
std::unique_ptr<Sensor> open(const Integer &bus, const Integer &address, const Integer &mode) {
  auto sensor = std::make_unique<Sensor>(
      inRange(bus, 0, orvek::kMaxBus, "bus must be {} to {}, not {}"),
      inRange(address, orvek::kMinAddress, orvek::kMaxAddress,
              "address must be {:#04x} to {:#04x}, not {:#04x}"),
      static_cast<unsigned char>(
          inRange(mode, 0, orvek::kMaxMode, "mode must be {} to {}, not {}")));
  if (!sensor->ready())
    raiseNotFound(*sensor);  // the sensor's bus is closed on the way out
  return sensor;
}

// The bus of the I2C adapter named @name, found as gy65-read's -b finds it,
// without the GIL (sysfs is read). An adapter that is not present is
// FileNotFoundError, as a bus that is not there; sysfs that cannot be read
// the OSError of its errno; a name that several adapters have ValueError.
int adapterBus(const std::string &name) {
  if (name.empty() || name.find('\0') != std::string::npos)
    throw py::value_error("an adapter name is not empty and has no NUL");
  orvek::AdapterLookup lookup;
  {
    const py::gil_scoped_release released;
    lookup = orvek::findAdapter(name.c_str(), "/sys");
  }
  if (lookup.result == orvek::AdapterLookup::found)
    return lookup.bus;
  char message[1024];
  orvek::describeAdapterLookup(lookup, name.c_str(), message, sizeof(message));
  if (lookup.result == orvek::AdapterLookup::several)
    throw py::value_error(message);
  const int error = lookup.result == orvek::AdapterLookup::unreadable ? lookup.error : ENOENT;
  // OSError(errno, message) is the subclass that Python gives the errno.
  PyErr_SetObject(PyExc_OSError, py::make_tuple(error, message).ptr());
  throw py::error_already_set();
}

double temperature(Sensor &s) {
  const float t = unlocked<float>([&](float &v) { return s.temperature(v); });
  // NaN is the one sign of a missing temperature; a test with == would never match it.
  if (std::isnan(t))
    raiseNoReading(s, "no temperature: its calibration gives none");
  return t;
}

int32_t pressure(Sensor &s) {
  const int32_t p = unlocked<int32_t>([&](int32_t &v) { return s.pressure(v); });
  // 0 stands for "no result" in the class, so Python never gets 0 as a pressure.
  if (p == 0)
    raiseNoReading(s, "no pressure: its calibration or readings give none");
  return p;
}

double altitude(Sensor &s, float sealevel) {
  const float a = unlocked<float>([&](float &v) { return s.altitude(sealevel, v); });
  // Only NaN is an error: the -inf of a zero sealevel passes the test and is returned. NaN does
  // not tell its causes apart, so the message lists them. repr shows the float after widening to
  // double, so a given 0.1 appears as 0.10000000149011612.
  if (std::isnan(a))
    raiseNoReading(s, "no altitude for the sea-level pressure " +
                          py::repr(py::float_(sealevel)).cast<std::string>() +
                          " Pa: no pressure was measured, or the sea-level pressure is negative");
  return a;
}

int32_t sealevelPressure(Sensor &s, float altitude) {
  const int32_t p = unlocked<int32_t>([&](int32_t &v) { return s.sealevelPressure(altitude, v); });
  // The class answers 0 both for a missing pressure and for a result that does not fit int32_t,
  // hence the two causes in one message.
  if (p == 0)
    raiseNoReading(s, "no sea-level pressure for the altitude " +
                          py::repr(py::float_(altitude)).cast<std::string>() +
                          " m: no pressure was measured, or the result lies outside the 32-bit "
                          "integer range");
  return p;
}

std::string repr(Sensor &s) {
  bool closed = false;
  {
    // closed() waits for the object's lock, which another thread may hold through a whole reading;
    // with the GIL kept, a mere print of the object would stall every Python thread. Bus, address
    // and mode are constant and need no lock.
    const py::gil_scoped_release released;
    closed = s.closed();
  }
  char text[96];
  std::snprintf(text, sizeof(text), "<orvek.baro.GY65 bus=%d address=0x%02x mode=%d%s>", s.bus(),
                static_cast<unsigned>(s.address()), s.mode(), closed ? " closed" : "");
  return text;
}

// A new exception class @name of the module, below @base (a class or a tuple
// of classes); @fields become class attributes (None), so that every
// instance has them.
PyObject *exceptionClass(py::module_ &m, const char *name, py::handle base, const char *doc,
                         std::initializer_list<const char *> fields) {
  py::dict attributes;
  for (const char *field : fields)
    attributes[field] = py::none();
  const std::string qualified = std::string("orvek.baro.") + name;
  PyObject *cls = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base.ptr(), attributes.ptr());
  if (!cls)
    throw py::error_already_set();
  m.add_object(name, py::handle(cls));
  return cls;
}

}  // namespace

PYBIND11_MODULE(baro, m) {
  m.doc() =
      "The GY-65 barometric sensor (BMP085 family) on an I2C bus, through liborvek-baro.\n\n"
      "    from orvek.baro import GY65\n"
      "    with GY65(bus=1, address=0x77, mode=3) as sensor:\n"
      "        print(sensor.temperature(), sensor.pressure())\n";
  m.attr("__version__") = ORVEK_BARO_VERSION;

  notFoundError =
      exceptionClass(m, "SensorNotFoundError", PyExc_OSError,
                     "The sensor did not identify when the GY65 object was made.\n\n"
                     "Raised by GY65() when register 0xD0 did not read 0x55 (or the calibration\n"
                     "gives no temperature). The message names the bus, its device file, the\n"
                     "address and what the bus answered. Attributes: device (the bus's device\n"
                     "file), bus, address, chip_id (the identification byte read, None when\n"
                     "nothing was read); errno, strerror and filename (the device file) as\n"
                     "OSError(errno, strerror, filename) sets them where a system error is the\n"
                     "cause, None where none is (another chip id, a calibration without\n"
                     "temperatures). Where OSError(errno, ...) would be a PermissionError or a\n"
                     "FileNotFoundError, it is a BusPermissionError or a BusNotFoundError, and\n"
                     "so also the one or the other.",
                     {"device", "bus", "address", "chip_id"});
  py::handle(notFoundError).attr("__str__") =
      py::cpp_function(notFoundText, py::name("__str__"), py::is_method(notFoundError));
  busPermissionError = exceptionClass(
      m, "BusPermissionError",
      py::make_tuple(py::handle(notFoundError), py::handle(PyExc_PermissionError)),
      "A SensorNotFoundError that is a PermissionError: the bus's device file\n"
      "may not be opened (EACCES, EPERM).",
      {});
  busNotFoundError = exceptionClass(
      m, "BusNotFoundError",
      py::make_tuple(py::handle(notFoundError), py::handle(PyExc_FileNotFoundError)),
      "A SensorNotFoundError that is a FileNotFoundError: the bus has no device\n"
      "file (ENOENT), for want of the adapter or of the i2c-dev module.",
      {});
  noReadingError =
      exceptionClass(m, "NoReadingError", PyExc_ValueError,
                     "A reading that has no result.\n\n"
                     "Raised by a GY65 reading where liborvek-baro has no value (its NaN or 0):\n"
                     "a calibration or readings that divide by zero in the compensation, a\n"
                     "negative sea-level pressure given to altitude(), or a sea-level pressure\n"
                     "outside the 32-bit integer range (from an altitude of 44330 m upward).",
                     {});

  m.def("adapter_bus", &adapterBus, py::arg("name"),
        "The number of the I2C bus whose adapter is named `name`, as gy65-read -b takes it.\n\n"
        "`name` is the whole name that /sys/class/i2c-adapter/i2c-N/name gives, such as\n"
        "\"CP2112 SMBus Bridge on hidraw0\" (a USB bridge gets a new bus number each time\n"
        "it is plugged); it is found also without the i2c-dev module. Raises\n"
        "FileNotFoundError when no adapter present has the name (a bridge unplugged),\n"
        "ValueError when several have it, OSError when sysfs cannot be read.");

  py::class_<Sensor>(m, "GY65",
                     "A GY-65 sensor on an I2C bus: orvek::GY65 of liborvek-baro.\n\n"
                     "Every reading talks to the sensor anew and waits for its conversions\n"
                     "(up to about 31 ms at mode 3) without holding the GIL. One object may be\n"
                     "shared by threads: their readings are taken one after the other.\n"
                     "The library's own console lines (\"Error :: Cannot continue\" on standard\n"
                     "output, \"Messed up i2c bus\" on standard error) are written as it writes\n"
                     "them. A closed object raises ValueError on every reading.")
      .def(py::init(&open), py::arg("bus") = 1, py::arg("address") = 0x77, py::arg("mode") = 3,
           "Opens I2C bus `bus`, checks the chip at `address` and loads its calibration.\n\n"
           "bus is 0 or more, address 0x03 to 0x77 and mode, the pressure oversampling\n"
           "setting, 0 to 3; other values raise ValueError before the bus is opened\n"
           "(stricter than the C++ class, which takes a larger mode as 3).\n"
           "Raises SensorNotFoundError (an OSError) when the chip does not identify.")
      .def("temperature", &temperature,
           "The temperature in degrees Celsius, in steps of 0.1 (one 5 ms conversion).\n\n"
           "Raises NoReadingError when the calibration gives no temperature.")
      .def("pressure", &pressure,
           "The pressure in pascals (a temperature and a pressure conversion).\n\n"
           "Raises NoReadingError when the calibration or the readings give none.")
      .def("altitude", &altitude, py::arg("sealevel") = 101325.0f,
           "The sensor's altitude in metres for the sea-level pressure `sealevel` (Pa).\n\n"
           "Measures the pressure first. A zero sealevel gives -inf. Raises\n"
           "NoReadingError when no pressure was measured or sealevel is negative.")
      .def("sealevel_pressure", &sealevelPressure, py::arg("altitude") = 0.0f,
           "The pressure reduced to sea level (Pa) for a sensor at `altitude` metres.\n\n"
           "Measures the pressure first; the result is truncated. Raises\n"
           "NoReadingError when no pressure was measured or the result lies outside\n"
           "the 32-bit integer range (from 44330 m upward).")
      .def(
          "close",
          [](Sensor &s) {
            const py::gil_scoped_release released;
            s.close();
          },
          "Closes the bus. Later readings raise ValueError; closing again does nothing.")
      .def_property_readonly(
          "closed",
          [](Sensor &s) {
            const py::gil_scoped_release released;
            return s.closed();
          },
          "Whether close() was called.")
      .def_property_readonly("bus", &Sensor::bus, "The I2C bus number.")
      .def_property_readonly("address", &Sensor::address, "The sensor's I2C address.")
      .def_property_readonly("mode", &Sensor::mode, "The oversampling setting, 0 to 3.")
      .def(
          "__enter__", [](py::object self) { return self; }, "Returns the object itself.")
      .def(
          "__exit__",
          [](Sensor &s, const py::args &) {
            const py::gil_scoped_release released;
            s.close();
          },
          "Closes the object.")
      .def("__repr__", &repr);
}
