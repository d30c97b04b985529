// The lowio test double: see <testsupport/lowio_sim.hpp>. The lowio_i2c_*
// definitions here follow the contract of lowio/include/lowio/i2c.h.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include <lowio/i2c.h>
#include <testsupport/lowio_sim.hpp>

struct lowio_i2c_context {
  int error;    // 0, or the negative errno every call fails with
  int address;  // selected slave, -1 before the first selection and after a failed one
};

namespace testsupport::lowio_sim {

namespace {

Sim *g_current = nullptr;
// Contexts handed out by the current Sim and not yet stopped; a call with any
// other pointer is recorded as such and fails with -EBADF.
std::set<const lowio_i2c_context *> g_live;

const char *name(Op op) {
  switch (op) {
    case Op::init:
      return "init";
    case Op::address:
      return "address";
    case Op::write_byte:
      return "write_byte";
    case Op::write:
      return "write";
    case Op::read:
      return "read";
    case Op::stop:
      return "stop";
    case Op::sleep:
      return "sleep";
  }
  return "?";
}

}  // namespace

Call init(int bus) {
  return {Op::init, bus, {}, true};
}
Call address(int addr) {
  return {Op::address, addr, {}, true};
}
Call write_byte(uint8_t reg) {
  return {Op::write_byte, 0, {reg}, true};
}
Call write(std::initializer_list<uint8_t> bytes) {
  return {Op::write, 0, bytes, true};
}
Call read(int length) {
  return {Op::read, length, {}, true};
}
Call stop() {
  return {Op::stop, 0, {}, true};
}
Call sleep_us(int us) {
  return {Op::sleep, us, {}, true};
}

std::string to_string(const Call &call) {
  char buf[16];
  std::string s = name(call.op);
  s += '(';
  if (call.op == Op::address) {
    std::snprintf(buf, sizeof(buf), "0x%02x", static_cast<unsigned>(call.arg));
    s += buf;
  } else if (call.op == Op::init || call.op == Op::read || call.op == Op::sleep) {
    s += std::to_string(call.arg);
  }
  for (size_t i = 0; i < call.data.size(); ++i) {
    std::snprintf(buf, sizeof(buf), "%s0x%02x", i ? " " : "", call.data[i]);
    s += buf;
  }
  s += ')';
  if (!call.own_context)
    s += " on a foreign context";
  return s;
}

void PrintTo(const Call &call, std::ostream *os) {
  *os << to_string(call);
}

Sim::Sim() {
  if (g_current)
    throw std::logic_error("lowio_sim::Sim: only one at a time");
  g_current = this;
}

Sim::~Sim() {
  g_current = nullptr;
  g_live.clear();
}

void Sim::fail(Op op, int status, int nth) {
  faults_.push_back({op, nth, false, status});
}

void Sim::deliver(Op op, int bytes, int nth) {
  faults_.push_back({op, nth, true, bytes});
}

void Sim::delay(Op op, int ms, int nth) {
  delays_.push_back({op, nth, false, ms});
}

namespace {

bool applies(const Sim::Fault &f, Op op, size_t occurrence) {
  return f.op == op && (f.nth == kEvery || static_cast<size_t>(f.nth) == occurrence);
}

}  // namespace

const Sim::Fault *Sim::fault_for(Op op, size_t occurrence) const {
  for (const Fault &f : faults_)
    if (applies(f, op, occurrence))
      return &f;
  return nullptr;
}

void Sim::wait_for(Op op, size_t occurrence) const {
  for (const Fault &d : delays_) {
    if (!applies(d, op, occurrence))
      continue;
    timespec left{d.value / 1000, static_cast<long>(d.value % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
}

bool Sim::bus_exists(int bus) const {
  return std::find(buses_.begin(), buses_.end(), bus) != buses_.end();
}

Sim *current() {
  return g_current;
}

void record_sleep(int us) {
  if (g_current)
    g_current->record(sleep_us(us));
}

}  // namespace testsupport::lowio_sim

namespace {

using testsupport::lowio_sim::Call;
using testsupport::lowio_sim::Op;
using testsupport::lowio_sim::Sim;

// Records the call (occurrence = how many of @op came before) and returns the
// Sim to serve it, or nullptr when the context is not a live one of it.
Sim *begin(lowio_i2c_context *ctx, Call call, size_t &occurrence) {
  Sim *sim = testsupport::lowio_sim::current();
  if (!sim)
    return nullptr;
  call.own_context = testsupport::lowio_sim::g_live.count(ctx) != 0;
  occurrence = sim->count(call.op);
  const Op op = call.op;
  sim->record(std::move(call));
  sim->wait_for(op, occurrence);
  return testsupport::lowio_sim::g_live.count(ctx) ? sim : nullptr;
}

// The status a transfer on @ctx fails with before reaching the bus, or 0.
int context_error(const Sim *sim, const lowio_i2c_context *ctx) {
  if (!sim || !ctx)
    return ctx ? -EBADF : -EINVAL;
  return ctx->error;
}

// As the real layer: nothing goes out before a selection succeeded.
int addressed(const Sim *sim, const lowio_i2c_context *ctx) {
  if (ctx->address < 0)
    return -EDESTADDRREQ;
  return ctx->address == sim->device_address() ? 0 : -EREMOTEIO;
}

int transfer_write(lowio_i2c_context *ctx, const uint8_t *data, int length, Call call) {
  const Op op = call.op;
  size_t nth = 0;
  Sim *sim = begin(ctx, std::move(call), nth);
  if (int err = context_error(sim, ctx))
    return err;
  if (length < 0 || (!data && length > 0))
    return -EINVAL;
  if (int err = addressed(sim, ctx))
    return err;
  const Sim::Fault *f = sim->fault_for(op, nth);
  if (f && !f->short_transfer)
    return f->value;
  const int sent = f ? std::min(f->value, length) : length;
  sim->sensor().write(data, static_cast<size_t>(sent));
  return sent == length ? 0 : -EIO;
}

}  // namespace

#ifdef LOWIO_SIM_FROM_ENVIRONMENT
namespace {

// errno values by name, for LOWIO_SIM.
int errno_named(const std::string &name) {
  static const std::pair<const char *, int> names[] = {
      {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"EIO", EIO},       {"ENOENT", ENOENT},
      {"ENXIO", ENXIO},   {"EPERM", EPERM},   {"EREMOTEIO", EREMOTEIO}, {"ETIMEDOUT", ETIMEDOUT},
      {"ENODEV", ENODEV}, {"EINVAL", EINVAL}};
  for (const auto &[n, value] : names)
    if (name == n)
      return value;
  throw std::invalid_argument("LOWIO_SIM: unknown errno " + name);
}

Op op_named(const std::string &name) {
  for (Op op : {Op::init, Op::address, Op::write_byte, Op::write, Op::read, Op::stop})
    if (name == testsupport::lowio_sim::name(op))
      return op;
  throw std::invalid_argument("LOWIO_SIM: unknown operation " + name);
}

std::unique_ptr<Sim> g_ambient;

// The Sim of a process that has none of its own, made anew from LOWIO_SIM
// whenever no context is open, so that each sensor object of the process
// sees the variable as it is when the object is made.
void prepare_ambient() {
  if (g_ambient && g_ambient->open_contexts() > 0)
    return;
  g_ambient.reset();
  g_ambient = std::make_unique<Sim>();
  const char *config = std::getenv("LOWIO_SIM");
  std::istringstream words(config ? config : "");
  std::string word;
  while (words >> word) {
    const size_t colon = word.find(':'), equals = word.find('=');
    if (equals == std::string::npos)
      throw std::invalid_argument("LOWIO_SIM: no value in " + word);
    const std::string key = word.substr(0, std::min(colon, equals));
    const std::string value = word.substr(equals + 1);
    // OP or OP#N between the colon and the equals sign.
    Op op = Op::init;
    int nth = testsupport::lowio_sim::kEvery;
    if (colon < equals) {
      std::string name = word.substr(colon + 1, equals - colon - 1);
      if (const size_t hash = name.find('#'); hash != std::string::npos) {
        nth = std::stoi(name.substr(hash + 1));
        name.resize(hash);
      }
      op = op_named(name);
    }
    if (key == "chipid") {
      g_ambient->sensor().set_chip_id(static_cast<uint8_t>(std::stoi(value, nullptr, 0)));
    } else if (key == "bus") {
      g_ambient->set_buses({std::stoi(value)});
    } else if (key == "device") {
      g_ambient->set_device_address(std::stoi(value, nullptr, 0));
    } else if (key == "fail" && colon < equals) {
      g_ambient->fail(op, -errno_named(value), nth);
    } else if (key == "deliver" && colon < equals) {
      g_ambient->deliver(op, std::stoi(value), nth);
    } else if (key == "delay" && colon < equals) {
      g_ambient->delay(op, std::stoi(value), nth);
    } else {
      throw std::invalid_argument("LOWIO_SIM: unknown setting " + word);
    }
  }
}

}  // namespace
#endif

extern "C" {

lowio_i2c_context *lowio_i2c_init(int bus) {
#ifdef LOWIO_SIM_FROM_ENVIRONMENT
  prepare_ambient();
#endif
  Sim *sim = testsupport::lowio_sim::current();
  auto *ctx = new lowio_i2c_context{-ENOENT, -1};
  if (!sim)
    return ctx;
  const size_t nth = sim->count(Op::init);
  sim->record(testsupport::lowio_sim::init(bus));
  sim->wait_for(Op::init, nth);
  testsupport::lowio_sim::g_live.insert(ctx);
  sim->opened();
  ctx->error = sim->bus_exists(bus) ? 0 : -ENOENT;
  if (const Sim::Fault *f = sim->fault_for(Op::init, nth))
    ctx->error = f->value;
  return ctx;
}

int lowio_i2c_device_path(int bus, char *path, size_t size) {
  if (!path)
    return -EINVAL;
  const int length = std::snprintf(path, size, "sim/i2c-%d", bus);
  if (length < 0 || static_cast<size_t>(length) >= size) {
    if (size)
      path[0] = '\0';
    return -ENAMETOOLONG;
  }
  return length;
}

int lowio_i2c_address(lowio_i2c_context *ctx, int address) {
  size_t nth = 0;
  Sim *sim = begin(ctx, testsupport::lowio_sim::address(address), nth);
  if (int err = context_error(sim, ctx))
    return err;
  ctx->address = -1;
  if (address < LOWIO_I2C_ADDRESS_MIN || address > LOWIO_I2C_ADDRESS_MAX)
    return -EINVAL;
  if (const Sim::Fault *f = sim->fault_for(Op::address, nth))
    return f->value;
  ctx->address = address;
  return 0;
}

int lowio_i2c_write_byte(lowio_i2c_context *ctx, uint8_t byte) {
  return transfer_write(ctx, &byte, 1, testsupport::lowio_sim::write_byte(byte));
}

int lowio_i2c_write(lowio_i2c_context *ctx, const uint8_t *data, int length) {
  Call call{Op::write, 0, {}, true};
  if (data && length > 0)
    call.data.assign(data, data + length);
  return transfer_write(ctx, data, length, std::move(call));
}

int lowio_i2c_read(lowio_i2c_context *ctx, uint8_t *data, int length) {
  size_t nth = 0;
  Sim *sim = begin(ctx, testsupport::lowio_sim::read(length), nth);
  if (int err = context_error(sim, ctx))
    return err;
  if (length < 0 || (!data && length > 0))
    return -EINVAL;
  if (int err = addressed(sim, ctx))
    return err;
  const Sim::Fault *f = sim->fault_for(Op::read, nth);
  if (f && !f->short_transfer)
    return f->value;
  const int got = f ? std::min(f->value, length) : length;
  sim->sensor().read(data, static_cast<size_t>(got));
  return got;
}

int lowio_i2c_stop(lowio_i2c_context *ctx) {
  size_t nth = 0;
  Sim *sim = begin(ctx, testsupport::lowio_sim::stop(), nth);
  if (!ctx)
    return 0;
  if (sim) {
    testsupport::lowio_sim::g_live.erase(ctx);
    sim->closed();
    delete ctx;
    const Sim::Fault *f = sim->fault_for(Op::stop, nth);
    return f && !f->short_transfer ? f->value : 0;
  }
  if (testsupport::lowio_sim::current()) {
    // Not a live context of this Sim (released twice, or foreign): recorded
    // as such above, and not freed, so the test sees the fault, not a crash.
    return -EBADF;
  }
  delete ctx;
  return 0;
}

}  // extern "C"
