// The fiscal-printer commands end to end: the real serial and TCP
// transports, a simulated printer on the far side.
#include "devices_fiscal.hpp"

#include <gtest/gtest.h>

#include <future>

#include "sim/device_sim.hpp"
#include "support/pty.hpp"
#include "support/tcp_listener.hpp"

namespace {

using fiscal_device::fp::DatecsItem;
using fiscal_device::fp::DatecsPayment;
using fiscal_device::fp::DatecsPrintArgs;
using Log = std::vector<std::pair<std::uint16_t, std::string>>;

// Two lines paid in cash and by card; the card mode is set per protocol.
DatecsPrintArgs receipt(const std::string& device, const std::string& cash, const std::string& card) {
  // The sums agree: 2 x 1.20 is 2.40, 0.95 less 10 percent rounds to 0.86, and together they make
  // 3.26, paid as 2.00 and 1.26. Bread has no tax code of its own and falls back to "B"; Milk
  // brings "A".
  DatecsPrintArgs a;
  a.transport = "serial";
  a.device = device;
  a.baud = 115200;
  a.operator_number = 1;
  a.password = "0000";
  a.till = 7;
  a.tax_code = "B";
  a.department = 2;
  a.items = {DatecsItem{"Bread", std::string("pc"), 1.2, 2, std::nullopt, std::nullopt},
             DatecsItem{"Milk", std::nullopt, 0.95, 1, std::string("A"), 10.0}};
  a.payments = {DatecsPayment{cash, 2.0}, DatecsPayment{card, 1.26}};
  a.total = 3.26;
  a.amount_paid = 3.26;
  return a;
}

// Keeps only command and data, so the expected lists need not spell out sequence numbers.
Log log_of(const sim::Simulator& device) {
  Log out;
  for (const auto& l : device.log()) out.emplace_back(l.cmd, l.data);
  return out;
}

struct FiscalPrint : ::testing::Test {
  std::unique_ptr<testkit::Pty> pty;
  // Each test gets its own pseudo-terminal, so no bytes are left over from another test.
  void SetUp() override {
    auto p = testkit::Pty::open();
    ASSERT_TRUE(p) << p.error();
    pty = std::move(*p);
  }
};

TEST_F(FiscalPrint, TremolZfpOverASerialPort) {
  sim::ZfpSim device;
  sim::serve(pty->device(), device);
  auto r = fiscal_device_print("tremol-zfp", receipt(pty->path(), "0", "1"));
  // The simulator is stopped before its log is read, and before an assertion can leave the test.
  pty->device().stop();
  ASSERT_TRUE(r) << r.error();
  // Names are padded to 36 characters: 5 + 31 for Bread and 4 + 32 for Milk. The quantity is in
  // its short form, "2" and not "2.000".
  const Log want = {
      {0x20, ""},
      {0x30, "1;0000;1;0;0"},
      {0x31, "Bread" + std::string(31, ' ') + ";B;1.20*2"},
      {0x31, "Milk" + std::string(32, ' ') + ";A;0.95*1,-10.00"},
      {0x35, "0;0;2.00"},
      {0x35, "1;1;1.26"},
      {0x38, ""},
  };
  EXPECT_EQ(log_of(device), want);
  EXPECT_FALSE(device.receipt_open());
}

TEST_F(FiscalPrint, DatecsIslOverASerialPort) {
  sim::IslSim device;
  sim::serve(pty->device(), device);
  auto r = fiscal_device_print("datecs-isl", receipt(pty->path(), "P", "C"));
  pty->device().stop();
  ASSERT_TRUE(r) << r.error();
  // The status query comes first, since an already open receipt would stop the print. Each payment
  // type is followed directly by its amount.
  const Log want = {
      {0x4A, ""},          {0x30, "1,0000,7"}, {0x31, "Bread\tB1.20*2"}, {0x31, "Milk\tA0.95*1,-10.00"},
      {0x35, "\tP2.00"}, {0x35, "\tC1.26"},   {0x38, ""},
  };
  EXPECT_EQ(log_of(device), want);
  EXPECT_FALSE(device.receipt_open());
}

TEST_F(FiscalPrint, DatecsFpOverASerialPort) {
  sim::FpSim device;
  sim::serve(pty->device(), device);
  fiscal_device::fp::Env env;
  // Starting at 126 makes the sequence number wrap within this short print, which the check at the
  // end relies on.
  env.start_seq = [] { return std::uint8_t{126}; };
  auto r = datecs_fiscal_print(receipt(pty->path(), "P", "C"), env);
  pty->device().stop();
  ASSERT_TRUE(r) << r.error();
  // This protocol ends each field with a tab, writes quantities with three decimals and sends the
  // discount as a type and a percentage in separate fields.
  const Log want = {
      {48, "1\t0000\t7\t\t"},
      {49, "Bread\tB\t1.20\t2.000\t\t\t2\tpc\t"},
      {49, "Milk\tA\t0.95\t1.000\t2\t10.00\t2\t\t"},
      {53, "P\t2.00\t\t"},
      {53, "C\t1.26\t\t"},
      {56, ""},
  };
  EXPECT_EQ(log_of(device), want);
  std::vector<int> seqs;
  for (const auto& l : device.log()) seqs.push_back(l.seq);
  EXPECT_EQ(seqs, (std::vector<int>{126, 127, 32, 33, 34, 35}));
}

TEST_F(FiscalPrint, DeviceErrorsReachTheCallerInTheirWords) {
  sim::IslSim device;
  // The length is given because the text starts with a zero byte, which would otherwise end it.
  // Bit 0x01 of the second status byte is the amount overflow.
  device.fault(0x31, sim::Fault::error(std::string("\0\x01\0\0\0\0", 6)));
  sim::serve(pty->device(), device);
  auto r = fiscal_device_print("datecs-isl", receipt(pty->path(), "P", "C"));
  pty->device().stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Datecs error: amount overflow (the receipt was cancelled)");
  // The first sale fails, so the second is never sent and the cancel command follows at once.
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{0x4A, 0x30, 0x31, 0x3C}));
}

TEST_F(FiscalPrint, UnknownProtocolOpensTheTransportFirst) {
  // Protocol names are case-sensitive: the capital T alone makes this one unknown.
  EXPECT_EQ(fiscal_device_print("Tremol-zfp", receipt(pty->path(), "0", "1")).error(),
            "Unsupported fiscal protocol 'Tremol-zfp'");
  DatecsPrintArgs no_device = receipt(pty->path(), "0", "1");
  no_device.device.reset();
  EXPECT_EQ(fiscal_device_print("datecs-isl", no_device).error(), "Missing device");
  // The transport's error comes before the request is judged.
  no_device.items.clear();
  // The item list is empty as well, yet the missing device is what gets reported.
  EXPECT_EQ(datecs_fiscal_print(no_device).error(), "Missing device");
}

TEST_F(FiscalPrint, DatecsFpProbe) {
  sim::FpSim device;
  sim::serve(pty->device(), device);
  TransportArgs args{.transport = "serial", .device = pty->path()};
  EXPECT_EQ(datecs_fiscal_detect(args), true);
  // The printer still answers, but with an error code, and the probe must not take that for
  // success.
  device.fault(74, sim::Fault::error("-111024"));
  EXPECT_FALSE(probe_datecs_fp(args));  // an error answer is not a printer that is ready
  pty->device().stop();
  // One status command for each of the two probes: the error answer is not followed by a retry.
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{74, 74}));
  // Missing connection details also give false rather than an error.
  EXPECT_EQ(datecs_fiscal_detect(TransportArgs{.transport = "serial"}), false);
}

TEST(FiscalPrintTcp, DatecsFpOverTcp) {
  auto listener = testkit::TcpListener::open();
  ASSERT_TRUE(listener) << listener.error();
  DatecsPrintArgs a = receipt("", "P", "C");
  a.transport = "tcp";
  a.device.reset();
  a.host = "127.0.0.1";
  a.port = (*listener)->port();
  // Without a payment list the print falls back to a single payment of amount_paid.
  a.payments.clear();
  // The print runs on its own thread because it waits for the printer's answers while this thread
  // still has to accept the connection and start the simulator. It uses a by reference, so a must
  // stay unchanged until get() returns.
  auto print = std::async(std::launch::async, [&a] { return datecs_fiscal_print(a); });
  auto peer = (*listener)->accept();
  ASSERT_TRUE(peer);
  sim::FpSim device;
  sim::serve(*peer, device);
  auto r = print.get();
  peer->stop();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{48, 49, 49, 53, 56}));
  // Entry 3 follows the open command and two sales, so it is the fallback payment: type 0 with the
  // full 3.26.
  EXPECT_EQ(device.log().at(3).data, "0\t3.26\t\t");
}

}  // namespace
