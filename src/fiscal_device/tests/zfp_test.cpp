/*
 * Runs the printer protocol against a simulated device and checks both the returned errors and the
 * frames that reached the device. sim::attach connects a simulator to a scripted stream, so
 * written frames are answered and kept in its log. A queued fault applies to one frame with the
 * given command code. Where a test needs a reply the simulator is not asked for, it scripts the
 * bytes by hand, starting with a 0x40 status byte because a command pings before it sends. Time is
 * read from a manual clock, which makes the timeouts exact.
 */
#include "fiscal_device/zfp.hpp"

#include <gtest/gtest.h>

#include "sim/device_sim.hpp"
#include "support/scripted_stream.hpp"

namespace {

using namespace std::chrono_literals;
using marlune::fiscal_device::Line;
using marlune::fiscal_device::Payment;
using marlune::fiscal_device::Receipt;
using marlune::fiscal_device::zfp::Bytes;
using marlune::fiscal_device::zfp::Zfp;
using sim::Fault;

// Repeats the suffix that zfp.cpp keeps in its unnamed namespace, so changing the wording there
// has to be matched here.
const std::string kStillOpen = " (the receipt is still open on the Tremol)";

// Members are built in declaration order: the stream takes the clock's address and the Zfp takes
// both, so the clock and stream must stay above it.
struct ZfpTest : ::testing::Test {
  testkit::ManualClock clock;
  testkit::ScriptedStream stream{&clock};
  sim::ZfpSim device;
  Zfp zfp{stream, clock};
  void SetUp() override { sim::attach(stream, device); }

  // Gives the error text of one command. Success becomes a visible word, so a test that expected
  // an error fails with a readable difference.
  std::string error_of(std::uint8_t cmd = 0x31, std::string_view data = "x") {
    auto r = zfp.command(cmd, data);
    return r ? std::string("(success)") : marlune::to_wire(r.error());
  }
};

// A valid receipt that other tests alter. Its tax codes are lower case and padded with blanks, one
// line has a discount and the other none, and the payments 2.0 and 1.3 add up to the total of 3.3.
Receipt two_lines() {
  Receipt r;
  r.operator_number = 1;
  r.password = "0000";
  r.lines = {Line{"Bread", "b", 1.2, 2, std::nullopt}, Line{"Milk", " A ", 0.95, 1, 10.0}};
  r.payments = {Payment{"0", 2.0}, Payment{"1", 1.3}};
  r.total = 3.3;
  r.amount_paid = 3.3;
  return r;
}

TEST(ZfpFrame, MatchesTheWireVectors) {
  // With no data LEN is 35, or 0x23. The XOR 0x23 ^ 0x21 ^ 0x20 is 0x22, whose two halves are sent
  // as 0x32 0x32.
  EXPECT_EQ(marlune::fiscal_device::zfp::frame(0x21, 0x20, {}), (Bytes{0x02, 0x23, 0x21, 0x20, 0x32, 0x32, 0x0A}));
  const std::string data = "1;0000;1;0;0";
  const Bytes f = marlune::fiscal_device::zfp::frame(
      0x22, 0x30, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
  std::uint8_t x = 0;
  // The sum starts at LEN, so it skips the start byte, and stops before the two checksum bytes and
  // the end byte. With 12 data bytes LEN is 47, or 0x2F.
  for (std::size_t i = 1; i < f.size() - 3; ++i) x ^= f[i];
  EXPECT_EQ(f[1], 0x20 + 3 + data.size());
  EXPECT_EQ(f[f.size() - 3], 0x30 + (x >> 4));
  EXPECT_EQ(f[f.size() - 2], 0x30 + (x & 0x0F));
}

// The leading 0x09 is the ping. The frame follows only once the status answer shows the device
// ready.
TEST_F(ZfpTest, FirstCommandPingsThenSendsSequence33) {
  ASSERT_TRUE(zfp.command(0x20, std::string_view{}));
  EXPECT_EQ(stream.written(), (Bytes{0x09, 0x02, 0x23, 0x21, 0x20, 0x32, 0x32, 0x0A}));
}

TEST_F(ZfpTest, SequenceRunsFrom33To159ThenWrapsTo32) {
  // Numbers 33 to 159 take 127 commands, indexes 0 to 126, so the 128th command is the first one
  // after the wrap.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(zfp.command(0x31, "x")) << i;
  const auto log = device.log();
  ASSERT_EQ(log.size(), 128u);
  EXPECT_EQ(log.front().seq, 33);
  EXPECT_EQ(log[126].seq, 159);
  EXPECT_EQ(log[127].seq, 32);
}

TEST_F(ZfpTest, StatusBytesBeforeTheFrame) {
  struct Case {
    std::vector<std::optional<std::uint8_t>> pings;
    std::string error;
  };
  // The values 43, 45 and 49 also have the busy bit 0x01 set, which shows that a fault is reported
  // at once instead of being waited out. In the last case the busy answers between the silences do
  // not reset the count: the third silence in total ends the wait.
  const std::vector<Case> cases = {
      {{0x50}, "Tremol is waiting for its LAN password"},
      {{0x60}, "Tremol is busy with another connection"},
      {{0x70}, "Wrong Tremol LAN password"},
      {{0x3F}, "Unexpected Tremol status byte 3F"},
      {{0x80}, "Unexpected Tremol status byte 80"},
      {{0x0A}, "Unexpected Tremol status byte 0A"},
      {{0x43}, "Tremol is out of paper"},
      {{0x45}, "Tremol printer head is overheated"},
      {{0x49}, "Tremol external display is missing"},
      {{std::nullopt, 0x41, std::nullopt, 0x41, std::nullopt}, "Tremol does not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case gets its own clock, stream and device, so neither sequence numbers nor leftover
    // ping answers carry over.
    testkit::ManualClock clk;
    testkit::ScriptedStream s{&clk};
    sim::ZfpSim dev;
    sim::attach(s, dev);
    dev.ping_answers(c.pings);
    Zfp z(s, clk);
    auto r = z.command(0x31, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.error);
    EXPECT_TRUE(dev.log().empty());  // no frame was sent
  }
}

TEST_F(ZfpTest, BusyWaitsInTenthsThenGoesOnOrGivesUpAfter30s) {
  device.ping_answers({0x41, 0x41});
  ASSERT_TRUE(zfp.command(0x31, "x"));
  // Two busy answers cost one pause of 100 ms each.
  EXPECT_EQ(clock.slept(), 200ms);

  testkit::ManualClock clk;
  testkit::ScriptedStream s{&clk};
  sim::ZfpSim dev;
  sim::attach(s, dev);
  // 400 busy answers would last 40 s at 100 ms each, so the 30 s deadline is reached before they
  // run out.
  dev.ping_answers(std::vector<std::optional<std::uint8_t>>(400, std::uint8_t{0x41}));
  Zfp z(s, clk);
  const auto start = clk.now();
  auto r = z.command(0x31, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "Tremol stayed busy");
  EXPECT_EQ(clk.now() - start, 30s);
  EXPECT_TRUE(dev.log().empty());
}

TEST_F(ZfpTest, NakResendsTheSameFrameAtMostThreeTimes) {
  device.fault(0x31, Fault::nak());
  device.fault(0x31, Fault::nak());
  ASSERT_TRUE(zfp.command(0x31, "x"));
  ASSERT_EQ(device.log().size(), 3u);
  // Equal first and third entries show that a resend keeps the sequence number and does not build
  // a new frame.
  EXPECT_EQ(device.log()[0], device.log()[2]);

  // Three refusals use up the three sends, so a fourth is never tried and the log grows from 3 to
  // 6 frames.
  for (int i = 0; i < 3; ++i) device.fault(0x31, Fault::nak());
  EXPECT_EQ(error_of(), "Tremol refused the command frame");
  EXPECT_EQ(device.log().size(), 6u);
}

TEST_F(ZfpTest, AcknowledgementErrorsNameBothStates) {
  // The first character is the device state and the second the command state. A '0' in either
  // place adds no text, two texts are joined by a comma, and characters without a known meaning,
  // such as Z or 9 in the command place, get a generic text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"40", "Tremol error 40: a fiscal receipt is open"},
      {"04", "Tremol error 04: syntax error"},
      {"44", "Tremol error 44: a fiscal receipt is open, syntax error"},
      {"Z0", "Tremol error Z0: unknown device error"},
      {"09", "Tremol error 09: unknown command error"},
      {"10", "Tremol error 10: out of paper or printer failure"},
      {";8", "Tremol error ;8: 24 hours without a Z report: print the daily report, insufficient amount on hand"},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    device.fault(0x31, Fault::error(code));
    EXPECT_EQ(error_of(), text);
  }
}

TEST_F(ZfpTest, CorruptedReplies) {
  device.fault(0x31, Fault::bad_checksum());
  EXPECT_EQ(error_of(), "Corrupted reply from the Tremol");
  device.fault(0x21, Fault::bad_checksum());
  EXPECT_EQ(error_of(0x21, ""), "Corrupted reply from the Tremol");

  // A data frame whose LEN is below 0x21, and one whose end byte is wrong.
  for (const Bytes& reply : {Bytes{0x02, 0x20}, Bytes{0x02, 0x23, 0x21, 0x20, 0x32, 0x32, 0x0B}}) {
    testkit::ManualClock clk;
    testkit::ScriptedStream s{&clk};
    // The 0x40 answers the ping. The first reply is refused on LEN alone; the second has a correct
    // checksum, so only its end byte 0x0B can cause the error.
    s.bytes({0x40}).bytes(reply);
    Zfp z(s, clk);
    auto r = z.command(0x20, std::string_view{});
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), "Corrupted reply from the Tremol");
  }
}

TEST_F(ZfpTest, SilenceAndStaleRepliesEndInNoReplyThreeSecondsAfterTheLastByte) {
  device.fault(0x31, Fault::silence());
  auto before = clock.now();
  EXPECT_EQ(error_of(), "No reply from the Tremol");
  // Each quiet read moves the clock by one second, so the third one reaches the limit.
  EXPECT_EQ(clock.now() - before, 3s);

  // A well-formed reply with another sequence number is dropped, and the wait then ends as if
  // nothing had come.
  device.fault(0x31, Fault::stale());
  EXPECT_EQ(error_of(), "No reply from the Tremol");
}

TEST_F(ZfpTest, ReplyCutShortMidway) {
  testkit::ScriptedStream s{&clock};
  // 0x06 announces six more bytes, but the script runs out after two. The message therefore
  // differs from the one for a reply that never began.
  s.bytes({0x40}).bytes({0x06, 0x21, 0x30});
  Zfp z(s, clock);
  auto r = z.command(0x31, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "Tremol stopped answering mid-reply");
}

TEST_F(ZfpTest, IgnoredBytesCannotHoldACommandPast60Seconds) {
  testkit::ScriptedStream s{&clock};
  s.bytes({0x40});
  // Each 0x55 is ignored but restarts the 3 s silence timer, and only two quiet reads follow it,
  // so that timer never expires. The script would last about 400 s, which leaves the overall limit
  // to end the command.
  for (int i = 0; i < 200; ++i) s.bytes({0x55}).silence(2);
  Zfp z(s, clock);
  auto r = z.command(0x31, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "No reply from the Tremol");
  // The limit is tested between reads, so a read already under way may end a little past 60 s.
  EXPECT_LE(clock.now().time_since_epoch(), 62s);
}

TEST_F(ZfpTest, DataLimitIs220Bytes) {
  // LEN is one byte holding the data size plus 35, so 220 gives 255, the largest value that fits.
  EXPECT_TRUE(zfp.command(0x31, std::string(220, 'a')));
  EXPECT_EQ(error_of(0x31, std::string(221, 'a')), "Command too long for the Tremol");
}

// All three failures happen during the opening ping, two on its read and one on its write, and the
// stream's text comes back unchanged.
TEST_F(ZfpTest, StreamErrorsPassThrough) {
  testkit::ScriptedStream s{&clock};
  s.read_error(IoErrorKind::other, "Input/output error");
  Zfp z(s, clock);
  EXPECT_EQ(z.command(0x31, "x").error(), "Input/output error");
  testkit::ScriptedStream closed{&clock};
  closed.end();
  Zfp z2(closed, clock);
  EXPECT_EQ(z2.command(0x31, "x").error(), "Connection closed by the fiscal device");
  testkit::ScriptedStream w{&clock};
  w.fail_write(IoErrorKind::other, "Broken pipe");
  Zfp z3(w, clock);
  EXPECT_EQ(z3.command(0x31, "x").error(), "Broken pipe");
}

TEST_F(ZfpTest, PrintsAReceiptFrameByFrame) {
  ASSERT_TRUE(marlune::fiscal_device::zfp::print_receipt(stream, two_lines(), clock));
  std::vector<std::pair<std::uint16_t, std::string>> got;
  for (const auto& l : device.log()) got.emplace_back(l.cmd, l.data);
  // The status query and the opening come first, then one frame per line and per payment, then the
  // close. Names are padded to 36 characters: Bread with 31 blanks, Milk with 32. The second
  // payment field is 0 for mode 0 and 1 for the other modes.
  const std::vector<std::pair<std::uint16_t, std::string>> want = {
      {0x20, ""},
      {0x30, "1;0000;1;0;0"},
      {0x31, "Bread" + std::string(31, ' ') + ";B;1.20*2"},
      {0x31, "Milk" + std::string(32, ' ') + ";A;0.95*1,-10.00"},
      {0x35, "0;0;2.00"},
      {0x35, "1;1;1.30"},
      {0x38, ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(device.receipt_open());
}

TEST_F(ZfpTest, SaleLineTexts) {
  struct Case {
    std::string name;
    double quantity;
    std::optional<double> discount;
    std::string data;
  };
  // The cases cover accents folded to plain letters and a semicolon turned into a blank, a
  // 40-character name cut to 36, a discount of 0 left out, and a quantity rounded to three
  // decimals, 1.2346 to 1.235.
  const std::vector<Case> cases = {
      {"Caf\xC3\xA9;\xC3\x89t\xC3\xA9 ok", 1, std::nullopt, "Cafe Ete ok" + std::string(25, ' ') + ";A;3.00*1"},
      {std::string(40, 'n'), 0.5, 0.0, std::string(36, 'n') + ";A;3.00*0.5"},
      {"q", 1.2346, 12.5, "q" + std::string(35, ' ') + ";A;3.00*1.235,-12.50"},
      {"q", 2, 150.0, "q" + std::string(35, ' ') + ";A;3.00*2,-150.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    testkit::ScriptedStream s{&clock};
    sim::ZfpSim dev;
    sim::attach(s, dev);
    Receipt r;
    r.password = "1";
    r.lines = {Line{c.name, "a", 3, c.quantity, c.discount}};
    ASSERT_TRUE(marlune::fiscal_device::zfp::print_receipt(s, r, clock));
    ASSERT_GE(dev.log().size(), 3u);
    // Entries 0 and 1 are the status query and the opening, so entry 2 is the first sale.
    EXPECT_EQ(dev.log()[2].data, c.data);
  }
}

TEST_F(ZfpTest, PaymentsWithoutModes) {
  Receipt r = two_lines();
  // Without payments the amounts decide. Paying 20 on 12.50 sends one mode 0 payment of 20.00 and
  // then the close; an amount not above the total sends the single command 0x36 instead.
  r.payments.clear();
  r.total = 12.5;
  r.amount_paid = 20;
  ASSERT_TRUE(marlune::fiscal_device::zfp::print_receipt(stream, r, clock));
  auto log = device.log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4].data, "0;0;20.00");
  EXPECT_EQ(log[5].cmd, 0x38);

  testkit::ScriptedStream s{&clock};
  sim::ZfpSim dev;
  sim::attach(s, dev);
  r.amount_paid = 0;
  ASSERT_TRUE(marlune::fiscal_device::zfp::print_receipt(s, r, clock));
  EXPECT_EQ(dev.commands(), (std::vector<std::uint16_t>{0x20, 0x30, 0x31, 0x31, 0x36}));
}

TEST_F(ZfpTest, RefusedBeforeAnyByteIsSent) {
  struct Case {
    std::function<void(Receipt&)> change;
    std::string error;
  };
  // Each case spoils one field of a valid receipt. The VAT messages quote the code after trimming
  // and upper-casing, so " ab " is reported as 'AB'. Mode "01" is refused because a mode must be
  // exactly one character.
  const std::vector<Case> cases = {
      {[](Receipt& r) { r.lines.clear(); }, "No items to print"},
      {[](Receipt& r) { r.lines[1].tax_code = "1"; },
       "Tremol VAT class must be a letter A\u2013H, not '1': set the VAT groups in the printer settings"},
      {[](Receipt& r) { r.lines[1].tax_code = ""; },
       "Tremol VAT class must be a letter A\u2013H, not '': set the VAT groups in the printer settings"},
      {[](Receipt& r) { r.lines[1].tax_code = " ab "; },
       "Tremol VAT class must be a letter A\u2013H, not 'AB': set the VAT groups in the printer settings"},
      {[](Receipt& r) { r.lines[1].tax_code = "i"; },
       "Tremol VAT class must be a letter A\u2013H, not 'I': set the VAT groups in the printer settings"},
      {[](Receipt& r) { r.payments[1].mode = "5"; }, "Tremol payment type must be 0\u20134, not '5'"},
      {[](Receipt& r) { r.payments[1].mode = "01"; }, "Tremol payment type must be 0\u20134, not '01'"},
      {[](Receipt& r) { r.payments[1].mode = ""; }, "Tremol payment type must be 0\u20134, not ''"},
      {[](Receipt& r) { r.password = ""; }, "Invalid Tremol operator password"},
      {[](Receipt& r) { r.password = "12 4"; }, "Invalid Tremol operator password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testkit::ScriptedStream s{&clock};
    Receipt r = two_lines();
    c.change(r);
    auto res = marlune::fiscal_device::zfp::print_receipt(s, r, clock);
    ASSERT_FALSE(res);
    EXPECT_EQ(marlune::to_wire(res.error()), c.error);
    // Not even a ping may go out, so a bad receipt leaves the device untouched.
    EXPECT_TRUE(s.written().empty());
  }
}

TEST_F(ZfpTest, VatClassTrimsAndUpperCases) {
  for (const char* code : {"b", "B", " b ", "\tB\n"})
    EXPECT_EQ(marlune::fiscal_device::zfp::vat_class(code), 'B') << code;
}

TEST_F(ZfpTest, StatusCommandGuardsTheOpen) {
  device.set_receipt_open(true);
  auto r = marlune::fiscal_device::zfp::print_receipt(stream, two_lines(), clock);
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()),
            "A fiscal receipt is already open on the Tremol: finish or cancel it on the device first");
  // The status query is the only command sent; the opening must not follow it.
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{0x20}));

  testkit::ScriptedStream s{&clock};
  sim::ZfpSim dev;
  sim::attach(s, dev);
  // Code 00 is a successful acknowledgement, so the command itself succeeds with an empty optional
  // and the caller has to notice the missing data.
  dev.fault(0x20, Fault::error("00"));  // an acknowledgement, no data
  EXPECT_EQ(marlune::fiscal_device::zfp::print_receipt(s, two_lines(), clock).error(), "Tremol sent no data");
}

TEST_F(ZfpTest, FailuresAfterTheOpenSayTheReceiptIsStillOpen) {
  device.fault(0x30, Fault::error("09"));
  // A failed opening leaves no receipt behind, so this error carries no suffix.
  EXPECT_EQ(marlune::fiscal_device::zfp::print_receipt(stream, two_lines(), clock).error(),
            "Tremol error 09: unknown command error");

  struct Case {
    std::uint16_t cmd;
    Fault fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0x31, Fault::error("04"), "Tremol error 04: syntax error"},
      {0x35, Fault::error("09"), "Tremol error 09: unknown command error"},
      {0x38, Fault::silence(), "No reply from the Tremol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testkit::ScriptedStream s{&clock};
    sim::ZfpSim dev;
    sim::attach(s, dev);
    dev.fault(c.cmd, c.fault);
    auto r = marlune::fiscal_device::zfp::print_receipt(s, two_lines(), clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.error + kStillOpen);
    // No attempt is made to cancel or close after a failure, so the receipt really is open, as the
    // message says.
    EXPECT_TRUE(dev.receipt_open());
  }
}

TEST(ZfpProbe, ModelAndProbeAnswers) {
  // Selects which function a case calls; the answer column of the other one is ignored.
  enum Ask { Model, Probe };
  const struct {
    const char* what;
    std::function<void(sim::ZfpSim&)> setup;
    Ask ask;
    std::optional<std::string> model;  // Model
    bool found;                        // Probe
  } cases[] = {
      {"model of a printer", [](sim::ZfpSim&) {}, Model, "ZFP-SIM", false},
      {"model text of blanks", [](sim::ZfpSim& d) { d.model = " ;x"; }, Model, std::nullopt, false},
      {"probe of a printer", [](sim::ZfpSim&) {}, Probe, std::nullopt, true},
      {"no echo of the ping", [](sim::ZfpSim& d) { d.echo = false; }, Probe, std::nullopt, false},
      {"ping answered with a status byte", [](sim::ZfpSim& d) { d.ping_answers({0x80}); }, Probe, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::ManualClock clock;
    testkit::ScriptedStream s{&clock};
    sim::ZfpSim dev;
    c.setup(dev);
    sim::attach(s, dev);
    if (c.ask == Model) {
      EXPECT_EQ(marlune::fiscal_device::zfp::model(s, clock), c.model);
    } else {
      EXPECT_EQ(marlune::fiscal_device::zfp::probe(s), c.found);
      if (c.found) {
        // Probing writes just the echo byte and the ping and sends no frame, so it needs no
        // sequence number.
        EXPECT_EQ(s.written(), (Bytes{0x04, 0x09}));
      }
    }
  }
}

}  // namespace
