// A test double of the lowio I2C layer: the lowio_i2c_* functions with
// their C signatures, serving a simulated BMP085 and recording every call.
//
// A test executable that links this library defines the lowio functions
// itself and exports them, so they take the place of liblowio.so.0 for every
// shared library the test loads: the real liborvek-baro is what runs.
//
// Built as liblowio.so.0 of its own (target testsupport::lowio_sim_library,
// found by LD_LIBRARY_PATH), the double is a lowio that is not i2c-dev for a
// whole program or Python module: its device paths are "sim/i2c-N", and each
// lowio_i2c_init that finds no context open makes the process's one Sim anew
// from the environment variable LOWIO_SIM, words separated by blanks:
//   bus=N              the one bus there is (0 and 1)
//   chipid=ID          the sensor's identification (0x55)
//   device=ADDR        the address it answers at (0x77)
//   fail:OP=ERRNO      every call of OP (init, address, write_byte, write,
//                      read, stop) fails with ERRNO, a name such as EACCES
//   deliver:OP=BYTES   every transfer of OP is cut to BYTES bytes
//   delay:OP=MS        every call of OP first waits MS milliseconds, as a
//                      slow bus or a device that stretches the clock does
// OP#N in place of OP names the N-th call of OP alone (0-based, counted from
// the Sim's making: "delay:init#1=2000" holds up the second open).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <testsupport/sensor.hpp>

namespace testsupport::lowio_sim {

// The six lowio operations; sleep is for a test that records the waits of
// the code under test in the same sequence (see record_sleep).
enum class Op { init, address, write_byte, write, read, stop, sleep };

// One call as the code under test made it.
struct Call {
  Op op;
  int arg = 0;                // init: bus; address: address; read: length; sleep: us
  std::vector<uint8_t> data;  // write_byte, write: the bytes passed
  // The call came with a context this double handed out and had not yet
  // released (always true for init).
  bool own_context = true;
  bool operator==(const Call &) const = default;
};

// Expected calls, for comparing with Sim::calls().
Call init(int bus);
Call address(int addr);
Call write_byte(uint8_t reg);
Call write(std::initializer_list<uint8_t> bytes);
Call read(int length);
Call stop();
Call sleep_us(int us);

std::string to_string(const Call &call);
void PrintTo(const Call &call, std::ostream *os);

// Occurrence selector for faults: the n-th call (0-based) of an operation,
// counted from the Sim's creation, or every call.
constexpr int kEvery = -1;

// The simulated bus. One Sim may exist at a time; while none exists the lowio
// functions record nothing: init gives a context that stop releases, and
// every other call fails with -EBADF.
class Sim {
 public:
  Sim();
  ~Sim();
  Sim(const Sim &) = delete;
  Sim &operator=(const Sim &) = delete;

  sensor::Bmp085 &sensor() { return sensor_; }

  // Buses 0 and 1 exist; init of another bus yields a context whose calls
  // fail with -ENOENT, as the real layer does for a missing device file.
  void set_buses(std::initializer_list<int> buses) { buses_ = buses; }
  // The sensor answers at this address (0x77); transfers to another
  // address fail with -EREMOTEIO (no acknowledge), and transfers before a
  // selection succeeded, or after a failed one, with -EDESTADDRREQ, as the
  // real layer's do.
  void set_device_address(int addr) { device_address_ = addr; }

  // Makes the @nth call of @op fail with the negative errno @status: nothing
  // reaches the sensor and nothing is written into a read buffer. For init,
  // the context returned then has no device and its calls fail with @status;
  // a failed stop still releases the context.
  void fail(Op op, int status, int nth = kEvery);
  // Makes the @nth call of @op (write_byte, write or read) a short transfer
  // of @bytes bytes: a read returns @bytes after filling only that many; a
  // write passes only that many to the sensor and returns -EIO.
  void deliver(Op op, int bytes, int nth = kEvery);
  // Makes the @nth call of @op wait @ms milliseconds before it is served.
  void delay(Op op, int ms, int nth = kEvery);

  const std::vector<Call> &calls() const { return calls_; }
  // Empties the record; the counts below go on.
  void clear_calls() { calls_.clear(); }
  // Calls of @op since the Sim was created.
  size_t count(Op op) const { return counts_[static_cast<size_t>(op)]; }
  // Contexts handed out and not yet stopped.
  int open_contexts() const { return open_contexts_; }

  // Used by the lowio functions.
  struct Fault {
    Op op;
    int nth;
    bool short_transfer;
    int value;  // status, or the byte count of a short transfer
  };
  const Fault *fault_for(Op op, size_t occurrence) const;
  // Waits as long as the delays of the @occurrence-th call of @op say.
  void wait_for(Op op, size_t occurrence) const;
  void record(Call call) {
    ++counts_[static_cast<size_t>(call.op)];
    calls_.push_back(std::move(call));
  }
  bool bus_exists(int bus) const;
  int device_address() const { return device_address_; }
  void opened() { ++open_contexts_; }
  void closed() { --open_contexts_; }

 private:
  sensor::Bmp085 sensor_;
  std::vector<int> buses_{0, 1};
  int device_address_ = 0x77;
  std::vector<Fault> faults_;
  std::vector<Fault> delays_;  // value: milliseconds
  std::vector<Call> calls_;
  size_t counts_[7] = {};
  int open_contexts_ = 0;
};

// The Sim in use, or nullptr.
Sim *current();

// Records a wait of @us microseconds in the current Sim's sequence, for a
// test that replaces usleep() (nothing when no Sim exists).
void record_sleep(int us);

}  // namespace testsupport::lowio_sim
