// Unit tests of orvek::GY65. The real shared liborvek-baro runs against the
// lowio test double (defined in this executable and exported, so it takes
// the place of liblowio.so.0) and against a usleep that records the waits
// instead of sleeping.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <lowio/i2c.h>
#include <orvek/gy65.hpp>
#include <testsupport/capture.hpp>
#include <testsupport/lowio_sim.hpp>
#include <testsupport/rows.hpp>

using namespace testsupport;

namespace ls = testsupport::lowio_sim;
using orvek::GY65;
using sensor::Bmp085Calibration;
using sensor::compensate;
using sensor::Compensation;

// The library's conversion waits, recorded in the call sequence.
extern "C" __attribute__((visibility("default"))) int usleep(useconds_t us) {
  ls::record_sleep(static_cast<int>(us));
  // Zero reports a completed wait. No time passes, so tests that run hundreds of conversions stay
  // quick.
  return 0;
}

namespace {

constexpr Bmp085Calibration kDatasheet = sensor::kDatasheetCalibration;

// The raw pressure for which the sensor reports exactly @target pascals.
uint32_t up_for_pressure(const Bmp085Calibration &c, int oss, uint16_t UT, int32_t target) {
  // Searches upward through the whole raw range of the mode, 16 + oss bits (524288 values at oss
  // 3), and returns the lowest match. At oss 3 several raw values can share one pascal, so the
  // result is one of them.
  for (uint32_t up = 0; up < (1u << (16 + oss)); ++up)
    if (compensate(c, oss, UT, up).pressure == target)
      return up;
  // ADD_FAILURE marks the test as failed but lets it go on. An ASSERT macro would not compile
  // here, because it returns without a value. The caller then continues with raw pressure 0.
  ADD_FAILURE() << "no raw pressure gives " << target;
  return 0;
}

using Calls = std::vector<ls::Call>;

// The address is selected twice, once before the register number is written and once before the
// data is read. An expected sequence that leaves out the second selection does not match.
Calls read8_calls(uint8_t reg, int addr = 0x77) {
  return {ls::address(addr), ls::write_byte(reg), ls::address(addr), ls::read(1)};
}
// Both bytes of the word must come from one two-byte read. Two single-byte reads would give the
// same value but fail the comparison of calls.
Calls read16_calls(uint8_t reg, int addr = 0x77) {
  return {ls::address(addr), ls::write_byte(reg), ls::address(addr), ls::read(2)};
}
Calls operator+(Calls a, const Calls &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Registers 0xAA to 0xBE in steps of 2 make (0xBE - 0xAA) / 2 + 1 = 11 words, read in ascending
// order.
Calls calibration_calls() {
  Calls calls;
  for (uint8_t reg = 0xAA; reg <= 0xBE; reg = static_cast<uint8_t>(reg + 2))
    calls = calls + read16_calls(reg);
  return calls;
}

// Floats are compared by their bits because == treats 0.0 and -0.0 as equal and EXPECT_FLOAT_EQ
// tolerates small differences.
uint32_t bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// Base fixture. The simulated bus is a member, so it exists before the test body runs and outlives
// a GY65 that is local to the body, whose destructor still calls lowio_i2c functions on the
// double.
class Gy65 : public ::testing::Test {
 protected:
  // Call this before constructing the GY65: the constructor reads the calibration words, and the
  // conversions do not read them again.
  void calibrate(const Bmp085Calibration &c) { sim.sensor().set_calibration(c); }
  // May be called at any time, since every measurement fetches the raw values anew. The range of
  // up depends on the mode, 16 bits at mode 0 and 19 bits at mode 3.
  void readings(uint16_t ut, uint32_t up) {
    sim.sensor().set_raw_temperature(ut);
    sim.sensor().set_raw_pressure(up);
  }
  ls::Sim sim;
};

// ---------------------------------------------------------------------------

TEST_F(Gy65, RealLibraryCallsTheDoubleInPlaceOfLowio) {
  // The class comes from the shared library, not from this executable...
  void *ctor = dlsym(RTLD_DEFAULT, "_ZN5orvek4GY65C1Eiih");
  // The string is the mangled name of the constructor GY65(int, int, unsigned char). A change of
  // that signature makes the lookup return null.
  ASSERT_NE(ctor, nullptr);
  Dl_info info{};
  ASSERT_NE(dladdr(ctor, &info), 0);
  EXPECT_TRUE(std::string(info.dli_fname).ends_with("liborvek-baro.so.0")) << info.dli_fname;
  // ...which loaded the real lowio, whose functions the double interposes.
  void *real = dlopen("liblowio.so.0", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so null here means
  // that the real lowio was never loaded and the next checks would prove nothing.
  ASSERT_NE(real, nullptr);
  // Looking up through the handle finds the real library's own function, while RTLD_DEFAULT
  // follows the global search order, in which the executable comes first. The two addresses must
  // therefore differ.
  EXPECT_NE(dlsym(real, "lowio_i2c_read"), reinterpret_cast<void *>(&lowio_i2c_read));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "lowio_i2c_read"), reinterpret_cast<void *>(&lowio_i2c_read));
  // Gives back only the reference taken by the dlopen above; the library stays loaded for its
  // other users.
  dlclose(real);

  { GY65 gy(1, 0x77, 3); }
  EXPECT_EQ(sim.count(ls::Op::init), 1u);
  EXPECT_EQ(sim.count(ls::Op::stop), 1u);
}

// --- construction and destruction ------------------------------------------

struct ConstructionCase {
  const char *name;
  int bus;
  int addr;
  uint8_t chip_id;
  int address_fault;  // status of the constructor's own address selection, 0 = none
  // Whether the object accepts the chip. It decides if the calibration reads are expected and if
  // the error line must be absent from standard output.
  bool identified;
  // Whether the bus text is expected on standard error. It is independent of identified:
  // AddressFailsChipAnswers has both true.
  bool bus_message;
};
// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ConstructionCase &c, std::ostream *os) {
  *os << c.name;
}

// Adds only the parameter interface, because Gy65 already derives from Test; TestWithParam would
// bring in a second Test base.
class Construction : public Gy65, public ::testing::WithParamInterface<ConstructionCase> {};

TEST_P(Construction, MakesTheCallsAndPrintsTheTextsOfItsCondition) {
  const ConstructionCase &c = GetParam();
  sim.sensor().set_chip_id(c.chip_id);
  // The last argument is the zero-based index of the call to fail, so only the first address
  // selection, the constructor's own, returns the error. The selections for the identity read
  // succeed.
  if (c.address_fault)
    sim.fail(ls::Op::address, c.address_fault, 0);
  // The optional lets the object be built inside the capture and destroyed at a chosen point
  // further down.
  std::optional<GY65> gy;
  const capture::Writes texts = capture::writes_of([&] { gy.emplace(c.bus, c.addr, 3); });
  // The identity read of register 0xD0 is expected in every case, even after a failed selection.
  // For MissingBus the list is still init, address, then address, write, address, read.
  Calls expected = Calls{ls::init(c.bus), ls::address(c.addr)} + read8_calls(0xD0, c.addr);
  if (c.identified)
    expected = expected + calibration_calls();
  EXPECT_EQ(sim.calls(), expected);
  // Collected right after construction: the line on standard output has been
  // flushed by then.
  EXPECT_EQ(texts.out, c.identified ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Error :: Cannot continue\n"});
  // One text is expected, not one per failure: with AddressRefused the sequence selects the
  // address three times, yet the message appears once.
  EXPECT_EQ(texts.err, c.bus_message ? std::vector<std::string>{"Messed up i2c bus\n"}
                                     : std::vector<std::string>{});
  // The context stays open even when the chip is not identified, so releasing it is always left to
  // the destructor.
  EXPECT_EQ(sim.open_contexts(), 1);
  // Empties the record so that the next comparison sees the destructor's calls alone.
  sim.clear_calls();
  gy.reset();
  EXPECT_EQ(sim.calls(), Calls{ls::stop()});
  EXPECT_EQ(sim.open_contexts(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, Construction,
    ::testing::Values(ConstructionCase{"Identified", 1, 0x77, 0x55, 0, true, false},
                      ConstructionCase{"IdentifiedOnBus0", 0, 0x77, 0x55, 0, true, false},
                      ConstructionCase{"Id00", 1, 0x77, 0x00, 0, false, false},
                      ConstructionCase{"Id54", 1, 0x77, 0x54, 0, false, false},
                      ConstructionCase{"IdFF", 1, 0x77, 0xFF, 0, false, false},
                      // The selection fails but the chip still answers: the object is ready.
                      ConstructionCase{"AddressFailsChipAnswers", 1, 0x77, 0x55, -EIO, true, true},
                      // No device file: the selection and the reads fail.
                      ConstructionCase{"MissingBus", 7, 0x77, 0x55, 0, false, true},
                      // An address out of the 7-bit range is refused by the layer.
                      ConstructionCase{"AddressRefused", 1, 0x78, 0x55, 0, false, true},
                      // Nobody answers at 0x76: the reads are not acknowledged.
                      ConstructionCase{"NoDeviceAtAddress", 1, 0x76, 0x55, 0, false, false}),
    rows::Named());

TEST_F(Gy65, UnidentifiedObjectGivesNoReadings) {
  sim.sensor().set_chip_id(0x54);
  std::optional<GY65> gy;
  capture::writes_of([&] { gy.emplace(1, 0x77, 3); });
  EXPECT_TRUE(std::isnan(gy->getTemperature()));
  EXPECT_EQ(gy->getPressure(), 0);
  // An integer has no NaN, so the smallest int32_t stands for an undefined B5. Zero could not,
  // because a B5 of 0 is a valid value that means 0.0 degrees.
  EXPECT_EQ(gy->computeB5(27898), std::numeric_limits<int32_t>::min());
  EXPECT_TRUE(std::isnan(gy->getAltitude(101325.0f)));
  EXPECT_EQ(gy->getSealevelPressure(100.0f), 0);
}

TEST_F(Gy65, DefaultsAreBus1Address0x77Mode3) {
  GY65 gy;
  EXPECT_EQ(sim.calls().at(0), ls::init(1));
  EXPECT_EQ(sim.calls().at(1), ls::address(0x77));
  sim.clear_calls();
  gy.getPressureRaw();
  // Call 0 is the address selection and call 1 the command. The first 0xF4 is the register and the
  // second the mode 3 command: 0x34 plus 3 times 0x40.
  EXPECT_EQ(sim.calls().at(1), ls::write({0xF4, 0xF4}));
}

// --- register primitives ----------------------------------------------------

TEST_F(Gy65, WriteRegSelectsThenWritesRegisterAndValueInOneTransfer) {
  GY65 gy(1, 0x77, 3);
  sim.clear_calls();
  EXPECT_EQ(gy.i2cWriteReg(0xF4, 0x2E), 0);
  EXPECT_EQ(sim.calls(), (Calls{ls::address(0x77), ls::write({0xF4, 0x2E})}));
  EXPECT_EQ(sim.sensor().peek(0xF4), 0x2E);
}

TEST_F(Gy65, WriteRegHandsBackTheWriteStatus) {
  GY65 gy(1, 0x77, 3);
  // Indices count calls of one operation. The constructor sends register numbers with write_byte
  // and never uses write, so index 0 is the first i2cWriteReg below.
  sim.fail(ls::Op::write, -EREMOTEIO, 0);
  // The second write delivers 1 of its 2 bytes. The layer reports no error for that, so the
  // library itself must turn the short count into -EIO.
  sim.deliver(ls::Op::write, 1, 1);
  EXPECT_EQ(gy.i2cWriteReg(0xF4, 0x2E), -EREMOTEIO);
  EXPECT_EQ(gy.i2cWriteReg(0xF4, 0x2E), -EIO);
  EXPECT_EQ(gy.i2cWriteReg(0xF4, 0x2E), 0);
}

struct WordCase {
  uint8_t high, low;
  uint16_t value;
};
void PrintTo(const WordCase &c, std::ostream *os) {
  *os << "bytes " << int{c.high} << "," << int{c.low} << " -> " << c.value;
}

class WordDecoding : public Gy65, public ::testing::WithParamInterface<WordCase> {};

// Checks value and transfer together: bytes 0x12 and 0x34 give 0x12 * 256 + 0x34 = 4660, and 0x80,
// 0x00 must give 32768, where a signed 16-bit result would be -32768.
TEST_P(WordDecoding, ReadReg16IsBigEndianAndNeverNegative) {
  GY65 gy(1, 0x77, 3);
  sim.sensor().poke(0x40, GetParam().high);
  sim.sensor().poke(0x41, GetParam().low);
  sim.clear_calls();
  EXPECT_EQ(gy.i2cReadReg_16(0x40), GetParam().value);
  EXPECT_EQ(sim.calls(), read16_calls(0x40));
}

INSTANTIATE_TEST_SUITE_P(Words, WordDecoding,
                         ::testing::Values(WordCase{0x12, 0x34, 4660}, WordCase{0xFF, 0xFE, 65534},
                                           WordCase{0x80, 0x00, 32768}, WordCase{0x00, 0xFF, 255},
                                           WordCase{0x00, 0x00, 0}));

TEST_F(Gy65, ReadRegSendsOnlyTheLow8BitsOfTheRegister) {
  GY65 gy(1, 0x77, 3);
  sim.clear_calls();
  // 0x1D0 cut to 8 bits is 0xD0, the identity register, which holds 0x55.
  EXPECT_EQ(gy.i2cReadReg_8(0x1D0), 0x55);
  EXPECT_EQ(sim.calls(), read8_calls(0xD0));
  sim.clear_calls();
  sim.sensor().poke(0x34, 0xA5);
  sim.sensor().poke(0x35, 0x5A);
  EXPECT_EQ(gy.i2cReadReg_16(0x234), 0xA55A);
  EXPECT_EQ(sim.calls(), read16_calls(0x34));
}

TEST_F(Gy65, ReadReg8ReturnsFullByteRange) {
  GY65 gy(1, 0x77, 3);
  sim.sensor().poke(0x50, 0xFF);
  // A byte handled as signed would come back as -1 instead of 255.
  EXPECT_EQ(gy.i2cReadReg_8(0x50), 0xFF);
}

// A read that delivers fewer bytes than asked for, or none, gives a defined
// value: bytes not delivered count as zero.
struct ShortReadCase {
  const char *name;
  bool word;
  // When true the read returns an error and delivered is not used.
  bool fails;
  int delivered;
  int expected;
};
void PrintTo(const ShortReadCase &c, std::ostream *os) {
  *os << c.name;
}

class ShortRead : public Gy65, public ::testing::WithParamInterface<ShortReadCase> {};

TEST_P(ShortRead, UndeliveredBytesReadAsZero) {
  const ShortReadCase &c = GetParam();
  GY65 gy(1, 0x77, 3);
  sim.sensor().poke(0x60, 0x12);
  sim.sensor().poke(0x61, 0x34);
  // The number of reads made so far is also the zero-based index of the next one. Construction
  // makes 12, one for the identity and 11 for the calibration, so the fault hits the read under
  // test.
  const int nth = static_cast<int>(sim.count(ls::Op::read));
  if (c.fails)
    sim.fail(ls::Op::read, -EREMOTEIO, nth);
  else
    sim.deliver(ls::Op::read, c.delivered, nth);
  const int value = c.word ? gy.i2cReadReg_16(0x60) : gy.i2cReadReg_8(0x60);
  EXPECT_EQ(value, c.expected);
}

// In WordOneByte only the high byte 0x12 arrives and the missing low byte counts as zero, which
// gives 0x1200.
INSTANTIATE_TEST_SUITE_P(Reads, ShortRead,
                         ::testing::Values(ShortReadCase{"WordOneByte", true, false, 1, 0x1200},
                                           ShortReadCase{"WordNoByte", true, false, 0, 0},
                                           ShortReadCase{"WordFails", true, true, 0, 0},
                                           ShortReadCase{"ByteNoByte", false, false, 0, 0},
                                           ShortReadCase{"ByteFails", false, true, 0, 0}),
                         rows::Named());

TEST_F(Gy65, CalibrationWordsKeepTheSignednessOfTheirFields) {
  // 0xFFB8 into AC2 is -72 and 0x8000 into AC4 is 32768: a wrong signedness
  // of either changes the pressure.
  Bmp085Calibration cal = kDatasheet;
  cal.ac4 = 0x8000;
  calibrate(cal);
  // These checks make sure that the double holds the bytes the test relies on: high byte first,
  // and 0xFFB8 for -72.
  ASSERT_EQ(sim.sensor().peek(0xAC), 0xFF);
  ASSERT_EQ(sim.sensor().peek(0xAD), 0xB8);
  ASSERT_EQ(sim.sensor().peek(0xB0), 0x80);
  readings(27898, 23843);
  GY65 gy(1, 0x77, 0);
  const Compensation r = compensate(cal, 0, 27898, 23843);
  ASSERT_TRUE(r.has_pressure);
  EXPECT_EQ(gy.getPressure(), r.pressure);
  Bmp085Calibration misread = cal;
  misread.ac2 = 0;  // any other AC2 gives another result
  // Shows that the chosen readings are sensitive to AC2. Without this, a misread field could go
  // unnoticed because the pressure came out the same.
  EXPECT_NE(compensate(misread, 0, 27898, 23843).pressure, r.pressure);
}

// --- conversions --------------------------------------------------------------

TEST_F(Gy65, TemperatureConversionCommandWaitAndRead) {
  GY65 gy(1, 0x77, 3);
  readings(27898, 23843);
  sim.clear_calls();
  EXPECT_EQ(gy.getTemperatureRaw(), 27898);
  // 27898 is 0x6CFA, so the high byte 0x6C must be in 0xF6 and the low byte 0xFA in 0xF7.
  EXPECT_EQ(sim.sensor().peek(0xF6), 0x6C);
  EXPECT_EQ(sim.sensor().peek(0xF7), 0xFA);
  // The wait must lie between the command and the read; the recorded sequence fixes that order as
  // well as its length.
  EXPECT_EQ(sim.calls(), (Calls{ls::address(0x77), ls::write({0xF4, 0x2E}), ls::sleep_us(5000)} +
                          read16_calls(0xF6)));
}

// The bytes form 0x5D2300, and the raw pressure is that number shifted right by 8 - mode: by 8 it
// is 23843, by 5 it is 190744.
struct ModeCase {
  unsigned mode;
  uint8_t command;
  int wait;
  uint32_t up;  // raw pressure delivered bytes 0x5D 0x23 0x00 give at this mode
};
void PrintTo(const ModeCase &c, std::ostream *os) {
  *os << "mode " << c.mode;
}

class Modes : public Gy65, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, PressureConversionFollowsTheOversamplingSetting) {
  const ModeCase &c = GetParam();
  GY65 gy(1, 0x77, static_cast<unsigned char>(c.mode));
  readings(27898, c.up);
  sim.clear_calls();
  EXPECT_EQ(gy.getPressureRaw(), c.up);
  EXPECT_EQ(sim.sensor().peek(0xF6), 0x5D);
  EXPECT_EQ(sim.sensor().peek(0xF7), 0x23);
  EXPECT_EQ(sim.sensor().peek(0xF8), 0x00);
  EXPECT_EQ(sim.calls(),
            (Calls{ls::address(0x77), ls::write({0xF4, c.command}), ls::sleep_us(c.wait)} +
             read16_calls(0xF6) + read8_calls(0xF8)));
}

// Modes 4 and 255 lie above the highest setting and must behave exactly like mode 3, in command,
// wait and shift.
INSTANTIATE_TEST_SUITE_P(
    Oversampling, Modes,
    ::testing::Values(ModeCase{0, 0x34, 5000, 23843}, ModeCase{1, 0x74, 8000, 47686},
                      ModeCase{2, 0xB4, 14000, 95372}, ModeCase{3, 0xF4, 26000, 190744},
                      ModeCase{4, 0xF4, 26000, 190744}, ModeCase{255, 0xF4, 26000, 190744}));

TEST_F(Gy65, PressureRawTakesTheLowByteAndAllNineteenBits) {
  GY65 gy(1, 0x77, 3);
  readings(27898, (1u << 19) - 1);
  EXPECT_EQ(gy.getPressureRaw(), (1u << 19) - 1);
  // 0x40001 has just its highest and lowest bit set and arrives as the bytes 0x80, 0x00, 0x20. Bit
  // 18 is lost if the first byte is mishandled, bit 0 if the third is dropped.
  readings(27898, 0x40001);
  EXPECT_EQ(gy.getPressureRaw(), 0x40001u);
}

// The pressure formula needs B5 from a fresh temperature, so both conversions are expected,
// temperature first. computeB5 on a given raw value is plain arithmetic and must not touch the
// bus.
TEST_F(Gy65, PressureMeasuresTemperatureFirstThenPressure) {
  GY65 gy(1, 0x77, 1);
  sim.clear_calls();
  gy.getPressure();
  const Calls temperature =
      Calls{ls::address(0x77), ls::write({0xF4, 0x2E}), ls::sleep_us(5000)} + read16_calls(0xF6);
  const Calls pressure = Calls{ls::address(0x77), ls::write({0xF4, 0x74}), ls::sleep_us(8000)} +
                         read16_calls(0xF6) + read8_calls(0xF8);
  EXPECT_EQ(sim.calls(), temperature + pressure);
  sim.clear_calls();
  gy.computeB5(27898);
  EXPECT_TRUE(sim.calls().empty());
}

// --- compensation ---------------------------------------------------------------

struct WorkedCase {
  int oss;
  uint16_t UT;
  uint32_t UP;
  int32_t B5;
  float temperature;
  int32_t B3;
  uint32_t B4;
  uint32_t B7;
  int32_t pressure;
};
void PrintTo(const WorkedCase &c, std::ostream *os) {
  *os << "oss " << c.oss << " UT " << c.UT << " UP " << c.UP;
}

class WorkedExamples : public Gy65, public ::testing::WithParamInterface<WorkedCase> {};

TEST_P(WorkedExamples, MatchTheDatasheetCalibrationTable) {
  const WorkedCase &c = GetParam();
  // The intermediates, through the reference formulation that the sweep
  // below holds the library to.
  const Compensation r = compensate(kDatasheet, c.oss, c.UT, c.UP);
  EXPECT_EQ(r.b5, c.B5);
  EXPECT_EQ(r.b3, c.B3);
  EXPECT_EQ(r.b4, c.B4);
  // In mode 0, B7 is (UP - B3) * 50000: (23843 - 422) * 50000 = 1171050000. In mode 3 the factor
  // is 50000 >> 3 = 6250, and (190744 - 3378) * 6250 = 1171037500.
  EXPECT_EQ(r.b7, c.B7);
  EXPECT_EQ(r.pressure, c.pressure);

  GY65 gy(1, 0x77, static_cast<unsigned char>(c.oss));
  readings(c.UT, c.UP);
  EXPECT_EQ(gy.computeB5(c.UT), c.B5);
  EXPECT_EQ(bits(gy.getTemperature()), bits(c.temperature));
  EXPECT_EQ(gy.getPressure(), c.pressure);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WorkedExamples,
    ::testing::Values(WorkedCase{0, 27898, 23843, 2400, 15.0f, 422, 33457, 1171050000, 69964},
                      WorkedCase{1, 27898, 47686, 2400, 15.0f, 845, 33457, 1171025000, 69962},
                      WorkedCase{3, 27898, 190744, 2400, 15.0f, 3378, 33457, 1171037500, 69963},
                      WorkedCase{0, 27898, 60000, 2400, 15.0f, 422, 33457, 2978900000u, 178458},
                      WorkedCase{3, 27898, 524287, 2400, 15.0f, 3378, 33457, 3255681250u, 195162},
                      WorkedCase{0, 35000, 23843, 10631, 66.4f, 355, 30086, 1174400000, 78025},
                      WorkedCase{0, 40000, 23843, 15936, 99.6f, 320, 28326, 1176150000, 83001}));

TEST_F(Gy65, NegativeB5RoundsTowardMinusInfinity) {
  // MC 0 makes B5 = X1 = UT - AC6 (AC5 32768): B5 -100 gives -0.6 degrees.
  Bmp085Calibration cal = kDatasheet;
  // With MC 0 the term X2 is zero whatever its divisor. That divisor, X1 + MD, must still not be
  // zero, or there would be no B5 at all.
  cal.mc = 0;
  cal.ac5 = 32768;
  cal.ac6 = 200;
  calibrate(cal);
  readings(100, 23843);
  GY65 gy(1, 0x77, 0);
  EXPECT_EQ(gy.computeB5(100), -100);
  // The temperature in tenths is (B5 + 8) >> 4, here -92 / 16 = -5.75, which rounds down to -6.
  // Truncation toward zero would give -0.5 degrees.
  EXPECT_EQ(bits(gy.getTemperature()), bits(-0.6f));
}

// Calibrations and readings beyond the table: the library gives what the
// reference formulation gives, on every setting, for cold and hot readings
// and on both sides of the B7 branch.
TEST_F(Gy65, CompensationFollowsTheReferenceEverywhere) {
  const Bmp085Calibration calibrations[] = {
      kDatasheet,
      {7911, -934, -14306, 31567, 25671, 18974, 5498, 46, -32768, -11075, 2432},
      {-9000, 1200, 20000, 0x8000, 40000, 30000, -2000, -300, 0, 3000, 4000},
  };
  // Includes 18974, the AC6 of the second calibration, where UT - AC6 and so X1 become zero, as
  // well as both ends of the 16-bit range.
  const uint16_t uts[] = {0, 5000, 12000, 18974, 23153, 27898, 32768, 45000, 65535};
  int negative = 0, high_b7 = 0, low_b7 = 0;
  for (const Bmp085Calibration &cal : calibrations) {
    // Must come before the GY65 objects of the inner loop, because each of them reads the
    // calibration once, when it is built.
    calibrate(cal);
    for (int oss = 0; oss <= 3; ++oss) {
      GY65 gy(1, 0x77, static_cast<unsigned char>(oss));
      const uint32_t max_up = (1u << (16 + oss)) - 1;
      for (uint16_t ut : uts) {
        for (uint32_t up : {0u, max_up / 5, max_up / 2, max_up}) {
          SCOPED_TRACE(testing::Message()
                       << "AC1 " << cal.ac1 << " oss " << oss << " UT " << ut << " UP " << up);
          const Compensation r = compensate(cal, oss, ut, up);
          readings(ut, up);
          // Some combinations have a zero divisor and no defined pressure. The library must answer
          // 0 there, and the remaining comparisons have no reference value.
          if (!r.has_pressure) {
            EXPECT_EQ(gy.getPressure(), 0);
            continue;
          }
          EXPECT_EQ(gy.computeB5(ut), r.b5);
          EXPECT_EQ(bits(gy.getTemperature()), bits(static_cast<float>(r.t) / 10.0f));
          EXPECT_EQ(gy.getPressure(), r.pressure);
          negative += r.t < 0;
          (r.b7 >= (int64_t{1} << 31) ? high_b7 : low_b7) += 1;
        }
      }
    }
  }
  // The sweep reaches the paths it is meant to cover.
  EXPECT_GT(negative, 0);
  // Guards the sweep itself: if edited inputs no longer reached one side of the branch, the loop
  // would still pass while covering less.
  EXPECT_GT(high_b7, 0);
  EXPECT_GT(low_b7, 0);
}

// 2147450000 doubled is 4294900000 and still fits in 32 unsigned bits, while 2147500000 doubled is
// 4295000000 and does not. That is why the two sides are computed along different paths. The 422
// is B3 at this temperature in mode 0.
TEST_F(Gy65, B7RightAtTheBranch) {
  // UP - B3 = 42950 gives B7 = 42950 * 50000 = 2147500000, just above 2^31;
  // 42949 gives 2147450000, below it.
  for (uint32_t up : {422u + 42949u, 422u + 42950u}) {
    const Compensation r = compensate(kDatasheet, 0, 27898, up);
    readings(27898, up);
    GY65 gy(1, 0x77, 0);
    EXPECT_EQ(gy.getPressure(), r.pressure) << "B7 " << r.b7;
  }
  EXPECT_EQ(compensate(kDatasheet, 0, 27898, 422 + 42949).b7, 2147450000);
  EXPECT_EQ(compensate(kDatasheet, 0, 27898, 422 + 42950).b7, 2147500000);
}

TEST_F(Gy65, ComputeB5TakesAnyRawValueWithoutOverflow) {
  GY65 gy(1, 0x77, 3);
  for (int32_t ut : {std::numeric_limits<int32_t>::min(), -1, 65536, 1 << 20,
                     std::numeric_limits<int32_t>::max()}) {
    // Mode and raw pressure do not enter into B5, so the 3 and the 0 are only placeholders.
    const Compensation r = compensate(kDatasheet, 3, ut, 0);
    ASSERT_TRUE(r.has_b5);
    EXPECT_EQ(gy.computeB5(ut), r.b5) << ut;
  }
}

struct ZeroDivisorCase {
  const char *name;
  Bmp085Calibration cal;
  uint16_t UT;
  bool temperature;  // the temperature is still defined
};
void PrintTo(const ZeroDivisorCase &c, std::ostream *os) {
  *os << c.name;
}

class ZeroDivisor : public Gy65, public ::testing::WithParamInterface<ZeroDivisorCase> {};

// A zero divisor must lead to the same no-reading values as an unidentified chip, and functions
// built on the pressure must pass them on.
TEST_P(ZeroDivisor, GivesNoReadingInsteadOfAFault) {
  const ZeroDivisorCase &c = GetParam();
  calibrate(c.cal);
  readings(c.UT, 23843);
  GY65 gy(1, 0x77, 0);
  if (c.temperature) {
    EXPECT_FALSE(std::isnan(gy.getTemperature()));
  } else {
    EXPECT_EQ(gy.computeB5(c.UT), std::numeric_limits<int32_t>::min());
    EXPECT_TRUE(std::isnan(gy.getTemperature()));
  }
  EXPECT_EQ(gy.getPressure(), 0);
  EXPECT_TRUE(std::isnan(gy.getAltitude(101325.0f)));
  // At altitude 0 the sea-level pressure equals the measured one, so the 0 can come only from the
  // missing reading and not from the range check.
  EXPECT_EQ(gy.getSealevelPressure(0.0f), 0);
}

Bmp085Calibration with(Bmp085Calibration c, uint16_t ac4, uint16_t ac5, int16_t md) {
  c.ac4 = ac4;
  c.ac5 = ac5;
  c.md = md;
  return c;
}

// In the first case X1 is -2868 * 32757 / 32768 = -2867.04, rounded down to -2868, which cancels
// MD 2868. In the second, AC5 0 makes X1 zero and MD is zero too. In the third, AC4 0 makes B4
// zero, which the temperature does not use.
INSTANTIATE_TEST_SUITE_P(Divisors, ZeroDivisor,
                         ::testing::Values(
                             // X1 + MD = 0 at UT 20285 with the datasheet calibration.
                             ZeroDivisorCase{"B5AtRawReading", kDatasheet, 20285, false},
                             ZeroDivisorCase{"B5ZeroCalibration", with(kDatasheet, 32741, 0, 0),
                                             27898, false},
                             ZeroDivisorCase{"B4", with(kDatasheet, 0, 32757, 2868), 27898, true}),
                         rows::Named());

// --- altitude and sea-level pressure ------------------------------------------

class Derived : public Gy65 {
 protected:
  // Sets the raw readings so that getPressure() measures @pascals.
  void measure(int32_t pascals) { readings(27898, up_for_pressure(kDatasheet, 3, 27898, pascals)); }
};

TEST_F(Derived, SealevelPressureExamples) {
  GY65 gy(1, 0x77, 3);
  struct {
    int32_t measured;
    float altitude;
    int32_t sealevel;
  } const cases[] = {
      {69964, 0.0f, 69964},
      {100000, 0.0f, 100000},
      {100000, 100.0f, 101193},
      {100000, 1000.0f, 112738},
      {95000, 540.0f, 101319},
      {100000, -100.0f, 98822},
      // r = -(2^-53 + 2^-76): 1 - r lies just above the midpoint of 1 and the
      // next double, so it rounds up and the quotient stays below 100000. An
      // x87 unit rounding twice would reach 1.0 and give 100000.
      {100000, -0x1.5a5402p-38f, 99999},
  };
  measure(69964);
  // Without an argument the altitude is 0, so the measured pressure comes back unchanged.
  EXPECT_EQ(gy.getSealevelPressure(), 69964);
  for (const auto &c : cases) {
    measure(c.measured);
    // Confirms the setup first, so a failure of the next check points at the sea-level formula and
    // not at the search for the raw value.
    ASSERT_EQ(gy.getPressure(), c.measured);
    // The result is truncated, not rounded: 100000 / (1 - 100 / 44330)^5.255 is about 101193.8 and
    // gives 101193.
    EXPECT_EQ(gy.getSealevelPressure(c.altitude), c.sealevel)
        << c.measured << " Pa at " << c.altitude << " m";
  }
}

TEST_F(Derived, SealevelPressureOutOfRangeIsZero) {
  GY65 gy(1, 0x77, 3);
  measure(100000);
  // Brackets the int32_t limit: at 37000 m the result is about 1.28e9 and still fits, at 38000 m
  // about 2.77e9 and does not. At 44330 m the divisor is zero, and at 50000 m a negative base has
  // no real fractional power.
  EXPECT_GT(gy.getSealevelPressure(37000.0f), 0);
  for (float altitude : {38000.0f, 44330.0f, 50000.0f, std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(gy.getSealevelPressure(altitude), 0) << altitude;
}

TEST_F(Derived, AltitudeExamplesAreBitExact) {
  GY65 gy(1, 0x77, 3);
  measure(100000);
  EXPECT_EQ(bits(gy.getAltitude(101325.0f)), bits(110.90389f));
  EXPECT_EQ(bits(gy.getAltitude(100000.0f)), bits(0.0f));
  // Dividing by a sea-level pressure of 0 gives infinity, which the formula carries through to
  // minus infinity. A negative one gives a negative ratio, whose fractional power is NaN.
  EXPECT_EQ(gy.getAltitude(0.0f), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(gy.getAltitude(-101325.0f)));
  measure(69964);
  EXPECT_EQ(bits(gy.getAltitude()), bits(3016.7363f));
}

// The board's x87 unit must give the host's bits: a digest of altitudes and
// sea-level pressures over 2002 pressures between 43000 and 196000 Pa, the
// same value on every build, computed independently with IEEE single and
// double arithmetic.
TEST_F(Derived, SameBitsOnEveryBuildAcrossThePressureRange) {
  GY65 gy(1, 0x77, 3);
  uint64_t digest = 0xcbf29ce484222325u;
  // Feeds a word byte by byte, lowest first. Shifting instead of reading memory makes the digest
  // independent of the byte order, and the XOR followed by a multiplication makes it depend on the
  // order of the values.
  auto feed = [&digest](uint32_t word) {
    for (int i = 0; i < 4; ++i) {
      digest ^= (word >> (8 * i)) & 0xFF;
      digest *= 0x100000001b3u;
    }
  };
  int steps = 0;
  // Steps through raw values directly, which avoids a search for each pressure. (524288 - 150000)
  // / 187 is 2001.5, hence 2002 steps.
  for (uint32_t up = 150000; up < (1u << 19); up += 187, ++steps) {
    readings(27898, up);
    feed(bits(gy.getAltitude(101325.0f)));
    feed(static_cast<uint32_t>(gy.getSealevelPressure(100.0f)));
    feed(static_cast<uint32_t>(gy.getSealevelPressure(1000.0f)));
  }
  EXPECT_EQ(steps, 2002);
  // The digest covers the start, the step, the altitudes and the order of the three feeds, so a
  // change to one of them needs a newly computed constant. It tells that some value differs, not
  // which one.
  EXPECT_EQ(digest, 0xb8f3dac993e38253u);
}

TEST_F(Derived, EachCallMeasuresAnew) {
  GY65 gy(1, 0x77, 2);
  measure(100000);
  sim.clear_calls();
  gy.getAltitude(101325.0f);
  gy.getAltitude(101325.0f);
  gy.getSealevelPressure(100.0f);
  gy.getSealevelPressure(100.0f);
  size_t temperature = 0, pressure = 0;
  for (const ls::Call &call : sim.calls()) {
    // The comparison yields 0 or 1 and is added to the count. 0x2E starts a temperature conversion
    // and 0xB4 a pressure conversion in mode 2.
    temperature += call == ls::write({0xF4, 0x2E});
    pressure += call == ls::write({0xF4, 0xB4});
  }
  // Four calls must start four conversions of each kind. A cached result, even for a repeated
  // argument, would lower the counts.
  EXPECT_EQ(temperature, 4u);
  EXPECT_EQ(pressure, 4u);
}

}  // namespace
