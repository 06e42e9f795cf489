// The serial sweep against a Tremol printer simulated behind a
// pseudo-terminal that answers only at 9600 baud without parity, as a real
// port at other settings would give garbage the printer ignores.
#include <gtest/gtest.h>

#include <termios.h>

#include "devices/detect.hpp"
#include "sim/device_sim.hpp"
#include "support/pty.hpp"
#include "support/quick_serial.hpp"

namespace {

namespace detect = marlune::devices::detect;
using marlune::devices::TransportArgs;

TEST(DetectPty, SweepFindsTheTremolPrinterAt9600WithoutParity) {
  auto pty = testkit::Pty::open();
  ASSERT_TRUE(pty) << marlune::to_wire(pty.error());
  sim::ZfpSim printer;
  printer.model = "ZFP-LAB;2.00";
  testkit::Pty& p = **pty;
  p.device().serve([&](std::span<const std::uint8_t> in) -> sim::Bytes {
    termios tio{};
    if (!p.settings(tio)) return {};
    if (cfgetospeed(&tio) != B9600 || (tio.c_cflag & PARENB)) return {};
    return printer.feed(in);
  });

  testkit::ManualClock clock;
  std::vector<std::string> fp_probes;
  detect::Env env = detect::Env::system();
  // Each silent read waits 200 ms of real time: ample for the simulator's
  // thread to answer, and a dozen silent probes before the hit stay short.
  env.open = [&](const TransportArgs& a) {
    return testkit::open_quick_serial(a, clock, std::chrono::milliseconds(200));
  };
  env.probe_datecs_fp = [&](const TransportArgs& a) {
    fp_probes.push_back(std::to_string(a.baud.value_or(0)) + " " + a.parity.value_or(""));
    return false;
  };
  env.clock = &clock;

  auto found = detect::fiscal_auto_detect({.transport = "serial", .device = p.path()}, env);
  ASSERT_TRUE(found) << marlune::to_wire(found.error());
  ASSERT_TRUE(*found);
  EXPECT_EQ(detect::to_json(**found).dump(),
            R"({"vendor":"tremol","model":"ZFP-LAB","protocol":"tremol-zfp","transport":"serial","host":null,)"
            R"("port":null,"device":")" +
                p.path() + R"(","baud":9600,"parity":"none"})");
  EXPECT_EQ(fp_probes, (std::vector<std::string>{"115200 none", "115200 even", "115200 odd", "9600 none"}));

  p.device().stop();
}

}  // namespace
