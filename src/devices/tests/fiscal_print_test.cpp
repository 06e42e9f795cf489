// The fiscal-printer commands end to end: the real serial and TCP
// transports, a simulated printer on the far side.
#include "devices/fiscal_print.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bridge/commands.hpp"

#include "sim/device_sim.hpp"
#include "support/pty.hpp"
#include "support/tcp_listener.hpp"

namespace {

using marlune::devices::datecs_fiscal_print;
using marlune::devices::fiscal_device_print;
using marlune::devices::probe_datecs_fp;
using marlune::devices::TransportArgs;

using marlune::fiscal_device::fp::DatecsItem;
using marlune::fiscal_device::fp::DatecsPayment;
using marlune::fiscal_device::fp::DatecsPrintArgs;
using Log = std::vector<std::pair<std::uint16_t, std::string>>;

// Two lines paid in cash and by card, as the page sends them; the card mode
// is set per protocol.
nlohmann::json receipt_json(const std::string& device, const std::string& cash, const std::string& card) {
  // The sums fit together: 2 x 1.20 is 2.40, and 0.95 less 10 % is 0.855, rounded to 0.86, which
  // makes 3.26, paid as 2.00 and 1.26. Bread has no tax code and takes the receipt's "B", while
  // Milk brings its own "A" and leaves out the unit. Change one figure and the expected frames
  // below change too.
  return {{"transport", "serial"},
          {"device", device},
          {"baud", 115200},
          {"operator", 1},
          {"password", "0000"},
          {"till", 7},
          {"tax_code", "B"},
          {"department", 2},
          {"items",
           {{{"name", "Bread"}, {"unit", "pc"}, {"price", 1.2}, {"quantity", 2}},
            {{"name", "Milk"}, {"price", 0.95}, {"quantity", 1}, {"tax_code", "A"}, {"discount_percent", 10.0}}}},
          {"payments", {{{"mode", cash}, {"amount", 2.0}}, {{"mode", card}, {"amount", 1.26}}}},
          {"total", 3.26},
          {"amount_paid", 3.26}};
}

// Goes through the same reader as a real request. If that fails the test is marked as failed but
// runs on with default arguments, since an ASSERT cannot be used in a function that returns a
// value.
DatecsPrintArgs receipt(const std::string& device, const std::string& cash, const std::string& card) {
  auto a = marlune::fiscal_device::fp::read_print_args(receipt_json(device, cash, card));
  EXPECT_TRUE(a) << marlune::to_wire(a.error());
  return a.value_or(DatecsPrintArgs{});
}

// Keeps command and data only. Sequence numbers are left out, as they depend on where a session
// starts.
Log log_of(const sim::Simulator& device) {
  Log out;
  for (const auto& l : device.log()) out.emplace_back(l.cmd, l.data);
  return out;
}

// A device command through the real command table, as the page calls it.
marlune::bridge::Answer call(std::string_view cmd, const nlohmann::json& args) {
  marlune::bridge::Dispatcher d(marlune::bridge::command_table({}), 1);
  // The dispatcher answers through a callback. The promise turns that into a plain call, which
  // blocks until the command has finished.
  std::promise<marlune::bridge::Answer> done;
  auto answer = done.get_future();
  d.invoke(cmd, args, [&done](marlune::bridge::Answer a) { done.set_value(std::move(a)); });
  return answer.get();
}

// Gives each test its own pseudo-terminal. If opening it fails, the ASSERT in SetUp keeps the test
// body from running.
struct FiscalPrint : ::testing::Test {
  std::unique_ptr<testkit::Pty> pty;
  void SetUp() override {
    auto p = testkit::Pty::open();
    ASSERT_TRUE(p) << marlune::to_wire(p.error());
    pty = std::move(*p);
  }
};

// Each protocol's receipt, frame by frame, through its command.
TEST(FiscalPrintCommands, EachProtocolOverASerialPort) {
  // One receipt in three dialects. ZFP pads names to 36 characters, so "Bread" gets 31 spaces and
  // "Milk" 32. ZFP and ISL write price and quantity as "1.20*2" and the discount as "-10.00",
  // while FP uses separate tab-ended fields with "2.000" and "10.00". ZFP and ISL send one more
  // command before opening the receipt; FP opens it at once.
  const struct {
    const char* protocol;  // fiscal_device_print's; null: datecs_fiscal_print
    const char *cash, *card;
    std::function<std::unique_ptr<sim::Simulator>()> make;
    Log want;
  } cases[] = {
      {"tremol-zfp",
       "0",
       "1",
       [] { return std::make_unique<sim::ZfpSim>(); },
       {{0x20, ""},
        {0x30, "1;0000;1;0;0"},
        {0x31, "Bread" + std::string(31, ' ') + ";B;1.20*2"},
        {0x31, "Milk" + std::string(32, ' ') + ";A;0.95*1,-10.00"},
        {0x35, "0;0;2.00"},
        {0x35, "1;1;1.26"},
        {0x38, ""}}},
      {"datecs-isl",
       "P",
       "C",
       [] { return std::make_unique<sim::IslSim>(); },
       {{0x4A, ""},
        {0x30, "1,0000,7"},
        {0x31, "Bread\tB1.20*2"},
        {0x31, "Milk\tA0.95*1,-10.00"},
        {0x35, "\tP2.00"},
        {0x35, "\tC1.26"},
        {0x38, ""}}},
      {nullptr,
       "P",
       "C",
       [] { return std::make_unique<sim::FpSim>(); },
       {{48, "1\t0000\t7\t\t"},
        {49, "Bread\tB\t1.20\t2.000\t\t\t2\tpc\t"},
        {49, "Milk\tA\t0.95\t1.000\t2\t10.00\t2\t\t"},
        {53, "P\t2.00\t\t"},
        {53, "C\t1.26\t\t"},
        {56, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol ? c.protocol : "datecs-fp");
    auto opened = testkit::Pty::open();
    ASSERT_TRUE(opened) << marlune::to_wire(opened.error());
    auto& pty = *opened;
    auto device = c.make();
    sim::serve(pty->device(), *device);
    const auto args = receipt_json(pty->path(), c.cash, c.card);
    auto r = c.protocol ? call("fiscal_device_print", {{"protocol", c.protocol}, {"args", args}})
                        : call("datecs_fiscal_print", {{"args", args}});
    // The simulator is stopped before its log is read, so its thread can no longer add to it.
    pty->device().stop();
    ASSERT_TRUE(r) << marlune::to_wire(r.error());
    // A successful print has nothing to report and answers JSON null.
    EXPECT_EQ(*r, nullptr);
    EXPECT_EQ(log_of(*device), c.want);
    EXPECT_FALSE(device->receipt_open());
  }
}

// Sequence numbers start where the printer's session left them and wrap
// from 127 to 32.
TEST_F(FiscalPrint, DatecsFpSequenceNumbersWrap) {
  sim::FpSim device;
  sim::serve(pty->device(), device);
  marlune::fiscal_device::fp::Env env;
  // Starting at 126 puts the wrap inside this receipt. Its six frames (open, two items, two
  // payments, close) take 126 and 127, then 32 to 35.
  env.start_seq = [] { return std::uint8_t{126}; };
  auto r = datecs_fiscal_print(receipt(pty->path(), "P", "C"), env);
  pty->device().stop();
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  std::vector<int> seqs;
  for (const auto& l : device.log()) seqs.push_back(l.seq);
  EXPECT_EQ(seqs, (std::vector<int>{126, 127, 32, 33, 34, 35}));
}

TEST_F(FiscalPrint, DeviceErrorsReachTheCallerInTheirWords) {
  sim::IslSim device;
  // Makes the first item fail, at a point where the receipt is already open.
  device.fault(0x31, sim::Fault::error(std::string("\0\x01\0\0\0\0", 6)));
  sim::serve(pty->device(), device);
  auto r = fiscal_device_print("datecs-isl", receipt(pty->path(), "P", "C"));
  pty->device().stop();
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "Datecs error: amount overflow (the receipt was cancelled)");
  // After the error on 0x31 the next command is the cancel, 0x3C. The second item and the payments
  // are never sent.
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{0x4A, 0x30, 0x31, 0x3C}));
}

TEST_F(FiscalPrint, UnknownProtocolIsRefusedBeforeTheTransportOpens) {
  EXPECT_EQ(
      call("fiscal_device_print", {{"protocol", "Tremol-zfp"}, {"args", receipt_json(pty->path(), "0", "1")}}).error(),
      "Unsupported fiscal protocol 'Tremol-zfp'");
  // Lacks a device on purpose. Of two possible errors the one reported shows which check runs
  // first: an unknown protocol wins, and only a known one gets as far as "Missing device".
  DatecsPrintArgs no_device = receipt(pty->path(), "0", "1");
  no_device.device.reset();
  EXPECT_EQ(fiscal_device_print("datecs-fp", no_device).error(), "Unsupported fiscal protocol 'datecs-fp'");
  EXPECT_EQ(fiscal_device_print("datecs-isl", no_device).error(), "Missing device");
  // The transport's error comes before the request is judged.
  auto empty = receipt_json(pty->path(), "P", "C");
  empty.erase("device");
  // An empty item list gives the request a second fault, so the answer shows which of the two is
  // found first.
  empty["items"] = nlohmann::json::array();
  EXPECT_EQ(call("datecs_fiscal_print", {{"args", empty}}).error(), "Missing device");

  // Nothing connects for a protocol we cannot speak.
  auto listener = testkit::TcpListener::open();
  ASSERT_TRUE(listener) << marlune::to_wire(listener.error());
  DatecsPrintArgs tcp = receipt("", "0", "1");
  tcp.transport = "tcp";
  tcp.device.reset();
  tcp.host = "127.0.0.1";
  tcp.port = (*listener)->port();
  EXPECT_EQ(fiscal_device_print("escpos", tcp).error(), "Unsupported fiscal protocol 'escpos'");
  // No connection is waiting at the listener, so the refusal came before any attempt to connect.
  EXPECT_FALSE((*listener)->pending());
}

TEST_F(FiscalPrint, DatecsFpProbe) {
  sim::FpSim device;
  sim::serve(pty->device(), device);
  TransportArgs args{.transport = "serial", .device = pty->path()};
  EXPECT_EQ(call("datecs_fiscal_detect", {{"transport", "serial"}, {"device", pty->path()}}).value(), true);
  // Has the printer answer the probe's command, 74, with an error from now on.
  device.fault(74, sim::Fault::error("-111024"));
  EXPECT_FALSE(probe_datecs_fp(args));  // an error answer is not a printer that is ready
  pty->device().stop();
  // Each of the two probes sent this single command, so probing opens no receipt.
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{74, 74}));
  // Missing settings are the answer false here, where printing would report "Missing device".
  EXPECT_EQ(call("datecs_fiscal_detect", {{"transport", "serial"}}).value(), false);
}

TEST(FiscalPrintTcp, DatecsFpOverTcp) {
  auto listener = testkit::TcpListener::open();
  ASSERT_TRUE(listener) << marlune::to_wire(listener.error());
  DatecsPrintArgs a = receipt("", "P", "C");
  a.transport = "tcp";
  a.device.reset();
  a.host = "127.0.0.1";
  a.port = (*listener)->port();
  // Leaves the payments to the print code; the last check shows what it sends instead.
  a.payments.clear();
  // Printing blocks until the printer answers, and that printer is only served further down, after
  // accept. It therefore runs on a thread of its own; on this one the test would wait for itself.
  auto print = std::async(std::launch::async, [&a] { return datecs_fiscal_print(a); });
  auto peer = (*listener)->accept();
  ASSERT_TRUE(peer);
  sim::FpSim device;
  sim::serve(*peer, device);
  auto r = print.get();
  peer->stop();
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{48, 49, 49, 53, 56}));
  // Entry 3 follows the opening and the two items. With no payments listed, a single one over the
  // full 3.26 is sent in mode "0", which is why 53 appears once above.
  EXPECT_EQ(device.log().at(3).data, "0\t3.26\t\t");
}

}  // namespace
