#include "fiscal_device/isl.hpp"

#include <gtest/gtest.h>

#include "sim/device_sim.hpp"
#include "support/scripted_stream.hpp"

namespace {

using namespace std::chrono_literals;
using marlune::fiscal_device::Line;
using marlune::fiscal_device::Payment;
using marlune::fiscal_device::Receipt;
using marlune::fiscal_device::isl::Bytes;
using marlune::fiscal_device::isl::Isl;
using sim::Fault;

const std::string kStillOpen = " (the receipt is still open on the Datecs)";
const std::string kCancelled = " (the receipt was cancelled)";

// An answer frame written by hand: 0x01 LEN SEQ CMD DATA 0x04 S0..S5 0x05 BCC 0x03.
Bytes answer(std::uint8_t seq, std::uint8_t cmd, std::string_view data, int bcc_offset = 0) {
  Bytes a;
  a.reserve(data.size() + 20);
  a.insert(a.end(), {0x01, static_cast<std::uint8_t>(0x2B + data.size()), seq, cmd});
  for (char c : data) a.push_back(static_cast<std::uint8_t>(c));
  a.insert(a.end(), {0x04, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05});
  unsigned sum = bcc_offset;
  for (std::size_t i = 1; i < a.size(); ++i) sum += a[i];
  for (int shift = 12; shift >= 0; shift -= 4) a.push_back(static_cast<std::uint8_t>(((sum >> shift) & 0xF) + 0x30));
  a.push_back(0x03);
  return a;
}

struct IslTest : ::testing::Test {
  testkit::ManualClock clock;
  testkit::ScriptedStream stream{&clock};
  sim::IslSim device;
  Isl isl{stream, clock};
  void SetUp() override { sim::attach(stream, device); }

  std::string error_of(std::uint8_t cmd = 0x31) {
    auto r = isl.command(cmd, "x");
    return r ? std::string("(success)") : marlune::to_wire(r.error());
  }
};

// Two lines, 2.40 + 0.855 -> 3.26 after the discount; paid in cash and card.
Receipt two_lines() {
  Receipt r;
  r.operator_number = 1;
  r.password = "0000";
  r.lines = {Line{"Bread", "b", 1.2, 2, std::nullopt}, Line{"Milk", " A ", 0.95, 1, 10.0}};
  r.payments = {Payment{"P", 2.0}, Payment{"C", 1.26}};
  r.total = 3.26;
  r.amount_paid = 3.26;
  return r;
}

TEST(IslFrame, MatchesTheWireVector) {
  EXPECT_EQ(marlune::fiscal_device::isl::frame(0x21, 0x4A, {}),
            (Bytes{0x01, 0x24, 0x21, 0x4A, 0x05, 0x30, 0x30, 0x39, 0x34, 0x03}));
}

TEST_F(IslTest, FirstCommandIsSequence33AndTheSequenceWrapsAfter127) {
  ASSERT_TRUE(isl.command(0x4A, std::string_view{}));
  EXPECT_EQ(stream.written(), (Bytes{0x01, 0x24, 0x21, 0x4A, 0x05, 0x30, 0x30, 0x39, 0x34, 0x03}));
  for (int i = 0; i < 95; ++i) ASSERT_TRUE(isl.command(0x4A, std::string_view{}));
  const auto log = device.log();
  EXPECT_EQ(log[94].seq, 127);
  EXPECT_EQ(log[95].seq, 32);
}

TEST_F(IslTest, SilentPrinterGetsFourSends1500msApart) {
  testkit::ScriptedStream s{&clock, 100ms};
  sim::IslSim dev;
  sim::attach(s, dev);
  for (int i = 0; i < 4; ++i) dev.fault(0x4A, Fault::silence());
  Isl z(s, clock);
  auto r = z.command(0x4A, std::string_view{});
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "No answer from the Datecs");
  EXPECT_EQ(dev.log().size(), 4u);
  EXPECT_EQ(clock.now().time_since_epoch(), 6s);
}

TEST_F(IslTest, NakOrStaleAnswerEndsTheAttemptAndTheFrameGoesAgain) {
  device.fault(0x31, Fault::nak());
  ASSERT_TRUE(isl.command(0x31, "x"));
  device.fault(0x31, Fault::stale());
  ASSERT_TRUE(isl.command(0x31, "x"));
  const auto log = device.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], log[1]);
  EXPECT_EQ(log[2], log[3]);
}

TEST_F(IslTest, CorruptAnswerEndsTheCommandAtOnce) {
  device.fault(0x31, Fault::bad_checksum());
  EXPECT_EQ(error_of(), "Corrupted answer from the Datecs");
  EXPECT_EQ(device.log().size(), 1u);

  // Too short, and a missing 0x04 separator at its place.
  for (const Bytes& bad : {Bytes{0x01, 0x21, 0x21, 0x31, 0x05, 0x30, 0x30, 0x30, 0x30, 0x03}, [] {
                             Bytes a = answer(0x21, 0x31, "");
                             a[4] = 0x07;
                             return a;
                           }()}) {
    testkit::ScriptedStream s{&clock};
    s.bytes(bad);
    Isl z(s, clock);
    EXPECT_EQ(z.command(0x31, "x").error(), "Corrupted answer from the Datecs");
  }
}

TEST_F(IslTest, StatusBitsBecomeErrorTexts) {
  auto status = [](std::initializer_list<std::uint8_t> b) { return std::string(b.begin(), b.end()); };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {status({0x21, 0, 0, 0, 0, 0}), "Datecs error: syntax error"},
      {status({0x20, 0, 0, 0, 0, 0}), "Datecs error: general error"},
      {status({0x06, 0, 0, 0, 0, 0}), "Datecs error: invalid command, date and time not set"},
      {status({0, 0x02, 0x01, 0, 0, 0}), "Datecs error: command not allowed in this mode, out of paper"},
      {status({0, 0x01, 0, 0, 0, 0}), "Datecs error: amount overflow"},
      {status({0, 0, 0, 0, 0x11, 0}), "Datecs error: fiscal memory write error, fiscal memory full"},
  };
  for (const auto& [bits, text] : cases) {
    SCOPED_TRACE(text);
    device.fault(0x31, Fault::error(bits));
    EXPECT_EQ(error_of(), text);
  }
  // Bits outside the table are no error.
  device.fault(0x31, Fault::error(status({0x40, 0x04, 0x02, 0xFF, 0x02, 0xFF})));
  EXPECT_EQ(error_of(), "(success)");
}

TEST_F(IslTest, SynKeepsAnAttemptAliveUntilTheCommandLimit) {
  testkit::ScriptedStream s{&clock};
  for (int i = 0; i < 10; ++i) s.bytes({0x16}).silence(1);
  s.bytes(answer(0x21, 0x31, "ok"));
  Isl z(s, clock);
  auto r = z.command(0x31, "x");
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  EXPECT_EQ(std::string(r->data.begin(), r->data.end()), "ok");
  EXPECT_EQ(s.writes().size(), 1u);

  testkit::ScriptedStream endless{&clock};
  for (int i = 0; i < 100; ++i) endless.bytes({0x16}).silence(1);
  Isl z2(endless, clock);
  const auto start = clock.now();
  EXPECT_EQ(z2.command(0x31, "x").error(), "No answer from the Datecs");
  EXPECT_EQ(clock.now() - start, 60s);
}

TEST_F(IslTest, AnAnswerLongerThanAnyFrameIsCorrupt) {
  testkit::ScriptedStream s{&clock};
  s.bytes({0x01}).bytes(std::string(400, 'x'));
  Isl z(s, clock);
  EXPECT_EQ(z.command(0x31, "x").error(), "Corrupted answer from the Datecs");
}

TEST_F(IslTest, DataLimitIs213Bytes) {
  EXPECT_TRUE(isl.command(0x31, std::string(213, 'a')));
  EXPECT_EQ(isl.command(0x31, std::string(214, 'a')).error(), "Command too long for the fiscal device");
}

TEST(IslPayment, AnswerCodes) {
  auto code = [](std::string_view d) {
    auto r = marlune::fiscal_device::isl::check_payment(
        std::span(reinterpret_cast<const std::uint8_t*>(d.data()), d.size()));
    return r ? std::string(1, *r) : marlune::to_wire(r.error());
  };
  EXPECT_EQ(code("D1.00"), "D");
  EXPECT_EQ(code("R0.00"), "R");
  EXPECT_EQ(code("E"), "Datecs refused the payment: negative subtotal");
  EXPECT_EQ(code("I"), "Datecs refused the payment: a tax group went negative");
  EXPECT_EQ(code("F"), "Datecs refused the payment");
  EXPECT_EQ(code(""), "Datecs refused the payment");
}

TEST_F(IslTest, PrintsAReceiptFrameByFrame) {
  ASSERT_TRUE(marlune::fiscal_device::isl::print_receipt(stream, two_lines(), 7, clock));
  std::vector<std::pair<std::uint16_t, std::string>> got;
  for (const auto& l : device.log()) got.emplace_back(l.cmd, l.data);
  const std::vector<std::pair<std::uint16_t, std::string>> want = {
      {0x4A, ""},
      {0x30, "1,0000,7"},
      {0x31, "Bread\tB1.20*2"},
      {0x31, "Milk\tA0.95*1,-10.00"},
      {0x35, "\tP2.00"},
      {0x35, "\tC1.26"},
      {0x38, ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(device.receipt_open());
}

TEST_F(IslTest, SaleLineTexts) {
  struct Case {
    std::string name;
    double quantity;
    std::optional<double> discount;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"  Caf\xC3\xA9, cr\xC3\xA8me  ", 1, std::nullopt, "Cafe  creme\tA3.00*1"},
      {"123456789012345678901 3456789", 0.5, 0.0, "123456789012345678901\tA3.00*0.5"},
      {"q", 1.2346, 12.5, "q\tA3.00*1.235,-12.50"},
      {"q", 2, 120.0, "q\tA3.00*2,-99.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    testkit::ScriptedStream s{&clock};
    sim::IslSim dev;
    sim::attach(s, dev);
    Receipt r;
    r.password = "1";
    r.lines = {Line{c.name, "a", 3, c.quantity, c.discount}};
    ASSERT_TRUE(marlune::fiscal_device::isl::print_receipt(s, r, 1, clock));
    EXPECT_EQ(dev.log().at(2).data, c.data);
  }
}

TEST_F(IslTest, PaymentsWithoutModes) {
  for (auto [paid, data] : {std::pair{20.0, "\tP20.00"}, std::pair{12.5, "\t"}}) {
    testkit::ScriptedStream s{&clock};
    sim::IslSim dev;
    sim::attach(s, dev);
    Receipt r = two_lines();
    r.payments.clear();
    r.total = 12.5;
    r.amount_paid = paid;
    ASSERT_TRUE(marlune::fiscal_device::isl::print_receipt(s, r, 1, clock));
    EXPECT_EQ(dev.log().at(4).data, data);
    EXPECT_EQ(dev.commands().back(), 0x38);
  }
  // Without modes a "D" answer is accepted.
  Receipt r = two_lines();
  r.payments.clear();
  device.fault(0x35, Fault::reply("D1.00"));
  EXPECT_TRUE(marlune::fiscal_device::isl::print_receipt(stream, r, 1, clock));
}

TEST_F(IslTest, RefusedBeforeAnyByteIsSent) {
  struct Case {
    std::function<void(Receipt&)> change;
    std::string error;
  };
  const std::string group = "Datecs tax group must be a letter A\u2013H, not '";
  const std::string group_tail = "': set the VAT groups in the printer settings";
  const std::string mode = "Datecs payment type must be one of P, N, C, D, I\u2013L, not '";
  const std::string mode_tail = "': set the card and credit payment types in the printer settings";
  const std::vector<Case> cases = {
      {[](Receipt& r) { r.lines.clear(); }, "No items to print"},
      {[](Receipt& r) { r.lines[1].tax_code = "9"; }, group + "9" + group_tail},
      {[](Receipt& r) { r.lines[0].tax_code = " hh "; }, group + "HH" + group_tail},
      {[](Receipt& r) { r.payments[1].mode = "p"; }, mode + "p" + mode_tail},
      {[](Receipt& r) { r.payments[1].mode = " P"; }, mode + " P" + mode_tail},
      {[](Receipt& r) { r.payments[1].mode = ""; }, mode + mode_tail},
      {[](Receipt& r) { r.password = "12a4"; }, "Datecs operator password must be digits"},
      {[](Receipt& r) { r.password = ""; }, "Datecs operator password must be digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testkit::ScriptedStream s{&clock};
    Receipt r = two_lines();
    c.change(r);
    auto res = marlune::fiscal_device::isl::print_receipt(s, r, 1, clock);
    ASSERT_FALSE(res);
    EXPECT_EQ(marlune::to_wire(res.error()), c.error);
    EXPECT_TRUE(s.written().empty());
  }
}

TEST_F(IslTest, AcceptedPaymentLetters) {
  Receipt r = two_lines();
  r.payments = {Payment{"I", 1}, Payment{"J", 1}, Payment{"K", 1}, Payment{"L", 0.26}};
  EXPECT_TRUE(marlune::fiscal_device::isl::print_receipt(stream, r, 1, clock));
}

TEST_F(IslTest, AnOpenReceiptStopsThePrint) {
  device.set_receipt_open(true);
  EXPECT_EQ(marlune::fiscal_device::isl::print_receipt(stream, two_lines(), 1, clock).error(),
            "A fiscal receipt is already open on the Datecs: finish or cancel it on the device first");
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{0x4A}));
}

TEST_F(IslTest, FailuresAfterTheOpenSayWhatBecameOfTheReceipt) {
  const std::string overflow = std::string("\0\x01\0\0\0\0", 6);
  struct Case {
    std::vector<std::pair<std::uint16_t, Fault>> faults;
    std::string error;
    bool open_after;
  };
  const std::vector<Case> cases = {
      {{{0x30, Fault::error(overflow)}}, "Datecs error: amount overflow", false},
      {{{0x31, Fault::error(overflow)}}, "Datecs error: amount overflow" + kCancelled, false},
      {{{0x31, Fault::error(overflow)}, {0x3C, Fault::error(std::string("\x01\0\0\0\0\0", 6))}},
       "Datecs error: amount overflow" + kStillOpen,
       true},
      {{{0x35, Fault::reply("E")}}, "Datecs refused the payment: negative subtotal" + kStillOpen, true},
      {{{0x35, Fault::reply("I")}}, "Datecs refused the payment: a tax group went negative" + kStillOpen, true},
      {{{0x35, Fault::reply("?")}}, "Datecs refused the payment" + kStillOpen, true},
      {{{0x38, Fault::error(std::string("\0\0\x01\0\0\0", 6))}}, "Datecs error: out of paper" + kStillOpen, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testkit::ScriptedStream s{&clock};
    sim::IslSim dev;
    sim::attach(s, dev);
    for (const auto& [cmd, f] : c.faults) dev.fault(cmd, f);
    auto r = marlune::fiscal_device::isl::print_receipt(s, two_lines(), 1, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.error);
    EXPECT_EQ(dev.receipt_open(), c.open_after);
  }
}

TEST_F(IslTest, PaymentsShortOfTheTotal) {
  Receipt r = two_lines();
  r.lines = {Line{"Item", "A", 10, 1, std::nullopt}};
  r.payments = {Payment{"P", 5}, Payment{"C", 3}};
  r.total = 10;
  EXPECT_EQ(marlune::fiscal_device::isl::print_receipt(stream, r, 1, clock).error(),
            "The payments don't cover the receipt total" + kStillOpen);
  EXPECT_EQ(device.commands().back(), 0x35);
}

TEST_F(IslTest, Model) {
  EXPECT_EQ(marlune::fiscal_device::isl::model(stream, clock), "DP-SIM");
  EXPECT_EQ(device.log().back().data, "0");
  device.fault(0x5A, Fault::error(std::string("\x01", 1)));
  EXPECT_EQ(marlune::fiscal_device::isl::model(stream, clock), std::nullopt);
}

}  // namespace
