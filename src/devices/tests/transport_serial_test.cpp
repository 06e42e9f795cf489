/*
 * Runs the serial transport against a pseudo-terminal, with the test body playing the device on
 * the far side. The fixture opens a fresh pair before each test and points `args` at its path, so
 * a test changes a copy only where it needs another rate or parity. Bytes are pushed through
 * open_transport or fiscal_print and read back from the far side, or the other way round. The
 * remaining tests cover who may hold the port, what silence looks like and which line settings end
 * up on the terminal.
 */
#include <gtest/gtest.h>

#include <termios.h>

#include "devices/transport.hpp"
#include "fiscal_device/stream.hpp"
#include "support/pty.hpp"

namespace {

using marlune::devices::fiscal_detect;
using marlune::devices::fiscal_print;
using marlune::devices::open_transport;
using marlune::devices::TransportArgs;

using testkit::Bytes;
using testkit::Pty;

// `pty` must outlive any stream a test opens, because the stream talks to the terminal that `pty`
// holds. A failed ASSERT in SetUp skips the test body, so tests may use `pty` without checking it.
class SerialTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto p = Pty::open();
    ASSERT_TRUE(p) << marlune::to_wire(p.error());
    pty = std::move(*p);
    args = {.transport = "serial", .device = pty->path()};
  }
  std::unique_ptr<Pty> pty;
  TransportArgs args;
};

Bytes every_byte_value() {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  return all;
}

// A terminal left in its usual mode would alter some of these bytes: 0x0A going out could become
// 0x0D 0x0A, 0x0D coming in could become 0x0A, 0x03 could raise a signal and 0x13 could stop
// output. Sending all 256 values both ways catches any such setting.
TEST_F(SerialTransport, EveryByteValuePassesUnchangedBothWays) {
  auto stream = open_transport(args);
  ASSERT_TRUE(stream) << marlune::to_wire(stream.error());
  const Bytes all = every_byte_value();

  ASSERT_TRUE((*stream)->write_all(std::span<const std::uint8_t>(all)));
  ASSERT_TRUE((*stream)->flush());
  EXPECT_EQ(pty->device().read(all.size()), all);

  ASSERT_TRUE(pty->device().write(all));
  Bytes got;
  // read_byte has three outcomes: an I/O error, an empty optional when nothing came in time, or a
  // byte. The loop ends at 256 bytes and the test fails on either of the first two, so it can't
  // spin on a silent port.
  while (got.size() < all.size()) {
    auto b = marlune::fiscal_device::read_byte(**stream);
    ASSERT_TRUE(b) << marlune::to_wire(b.error());
    ASSERT_TRUE(*b) << "silence after " << got.size() << " bytes";
    got.push_back(**b);
  }
  EXPECT_EQ(got, all);
}

TEST_F(SerialTransport, PrintWritesTheDecodedBytes) {
  // The text decodes in groups of four: G0Ac gives 1B 40 1C, Lht0 gives 2E 1B 74, and Ew== gives
  // the single byte 13, seven bytes in all.
  ASSERT_TRUE(fiscal_print(args, "G0AcLht0Ew=="));
  EXPECT_EQ(pty->device().read(7), (Bytes{0x1B, 0x40, 0x1C, 0x2E, 0x1B, 0x74, 0x13}));
}

TEST_F(SerialTransport, PortIsExclusiveWhileHeldAndFreeAfterwards) {
  auto first = open_transport(args);
  ASSERT_TRUE(first) << marlune::to_wire(first.error());
  auto second = open_transport(args);
  ASSERT_FALSE(second);
  EXPECT_EQ(marlune::to_wire(second.error()), "Device or resource busy");
  // Detection reports a busy port as `false` and not as an error, while printing passes the
  // system's text on.
  EXPECT_EQ(fiscal_detect(args), false);
  EXPECT_EQ(fiscal_print(args, "G0AcLht0Ew==").error(), "Device or resource busy");

  // Destroying the stream is what gives the port up. `again` is dropped for the same reason before
  // fiscal_detect, which has to open the port itself.
  first->reset();
  auto again = open_transport(args);
  ASSERT_TRUE(again) << marlune::to_wire(again.error());
  again->reset();
  EXPECT_EQ(fiscal_detect(args), true);
}

TEST_F(SerialTransport, RateWithoutAStandardConstantOpens) {
  TransportArgs a = args;
  // termios has no B constant for 250000, so this rate can't go through the B-constant settings
  // that the table test below compares.
  a.baud = 250000;
  auto stream = open_transport(a);
  ASSERT_TRUE(stream) << marlune::to_wire(stream.error());
  ASSERT_TRUE((*stream)->write_all(std::string_view("ok")));
  EXPECT_EQ(pty->device().read(2), (Bytes{'o', 'k'}));
}

TEST_F(SerialTransport, SilentPortGivesNothing) {
  auto stream = open_transport(args);
  ASSERT_TRUE(stream) << marlune::to_wire(stream.error());
  // Silence is a successful read with no byte in it, which callers can tell apart from a failed
  // port.
  auto b = marlune::fiscal_device::read_byte(**stream);
  ASSERT_TRUE(b) << marlune::to_wire(b.error());
  EXPECT_EQ(*b, std::nullopt);
}

// A pseudo-terminal keeps no parity (it forces 8 bits, parity off), so
// parity is covered by the SerialParity table; the rest shows here.
TEST_F(SerialTransport, LineIsRawEightBitsOneStopNoFlowControlAtTheBaudRate) {
  // The first case leaves the rate out and expects B9600, the default that open_transport fills
  // in. It shows up as 0 in the trace.
  const struct {
    std::optional<std::uint32_t> baud;
    speed_t speed;
  } cases[] = {{std::nullopt, B9600}, {115200, B115200}, {19200, B19200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud.value_or(0));
    TransportArgs a = args;
    a.baud = c.baud;
    a.parity = "even";
    auto stream = open_transport(a);
    ASSERT_TRUE(stream) << marlune::to_wire(stream.error());
    termios tio{};
    // The settings are read while `stream` is still open, so they are the ones a print would run
    // under.
    ASSERT_TRUE(pty->settings(tio));
    EXPECT_EQ(cfgetospeed(&tio), c.speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  }
}

}  // namespace
