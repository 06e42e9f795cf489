#include "fiscal_device/fp.hpp"

#include <gtest/gtest.h>

#include "sim/device_sim.hpp"
#include "support/scripted_stream.hpp"

namespace {

using namespace std::chrono_literals;
using marlune::fiscal_device::fp::Bytes;
using marlune::fiscal_device::fp::DatecsItem;
using marlune::fiscal_device::fp::DatecsPayment;
using marlune::fiscal_device::fp::DatecsPrintArgs;
using nlohmann::json;
using sim::Fault;

// An answer written by hand: 0x01 LEN SEQ CMD DATA 0x04 status 0x05 BCC 0x03.
Bytes answer(std::uint8_t seq, std::uint16_t cmd, std::string_view data, int bcc_offset = 0, bool separator = true) {
  auto hex4 = [](Bytes& out, unsigned v) {
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<std::uint8_t>(((v >> shift) & 0xF) + 0x30));
  };
  Bytes a;
  a.reserve(data.size() + 40);
  a.push_back(0x01);
  hex4(a, static_cast<unsigned>(data.size()) + 51);
  a.push_back(seq);
  hex4(a, cmd);
  for (char c : data) a.push_back(static_cast<std::uint8_t>(c));
  if (separator) a.push_back(0x04);
  a.insert(a.end(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05});
  unsigned sum = static_cast<unsigned>(bcc_offset);
  for (std::size_t i = 1; i < a.size(); ++i) sum += a[i];
  hex4(a, sum & 0xFFFF);
  a.push_back(0x03);
  return a;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct FpTest : ::testing::Test {
  testkit::ManualClock clock;
  testkit::ScriptedStream stream{&clock};
  sim::FpSim device;
  void SetUp() override { sim::attach(stream, device); }

  marlune::Result<std::string> exchange(testkit::ScriptedStream& s, std::uint8_t& seq, unsigned timeout = 3) {
    return marlune::fiscal_device::fp::exchange_datecs(s, seq, 49, bytes("x\t"), timeout, clock);
  }
};

DatecsPrintArgs two_lines() {
  DatecsPrintArgs a;
  a.transport = "serial";
  a.operator_number = 1;
  a.password = "0000";
  a.till = 7;
  a.tax_code = "B";
  a.department = 3;
  a.items = {DatecsItem{"Bread", std::nullopt, 1.2, 2, std::nullopt, std::nullopt},
             DatecsItem{"Milk", std::string("l"), 0.95, 1, std::string("A"), 10.0}};
  a.payments = {DatecsPayment{"P", 2.0}, DatecsPayment{"C", 1.26}};
  a.total = 3.26;
  a.amount_paid = 3.26;
  return a;
}

TEST(FpFrame, MatchesTheProbeVector) {
  EXPECT_EQ(marlune::fiscal_device::fp::frame(0x20, 74, {}),
            (Bytes{0x01, 0x30, 0x30, 0x32, 0x3A, 0x20, 0x30, 0x30, 0x34, 0x3A, 0x05, 0x30, 0x31, 0x3B, 0x3F, 0x03}));
}

TEST(FpFields, JoinedByTabsWithControlCharactersAsSpaces) {
  using marlune::fiscal_device::fp::build_fields;
  EXPECT_EQ(build_fields({"A", "B", std::nullopt}), "A\tB\t\t");
  EXPECT_EQ(build_fields({}), "");
  EXPECT_EQ(build_fields({"Caf\xC3\xA9\tX\r\n\x01\x7F\xC2\x85y"}), "Caf\xC3\xA9 X     y\t");
}

TEST(FpFields, PrinterCodes) {
  for (const char* ok : {"A", "1", "12", "b2"})
    EXPECT_TRUE(marlune::fiscal_device::fp::check_printer_code("tax group", ok)) << ok;
  for (const char* bad : {"123", " A", "", "A-", "\xC3\xA9"}) {
    auto r = marlune::fiscal_device::fp::check_printer_code("payment type", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(marlune::to_wire(r.error()), "Invalid payment type '" + std::string(bad) + "'");
  }
  EXPECT_EQ(marlune::fiscal_device::fp::fmt_money(12.5), "12.50");
  EXPECT_EQ(marlune::fiscal_device::fp::fmt_money(1.005), "1.00");
}

TEST_F(FpTest, NakResendsTheSameFrameUpToThreeTimes) {
  std::uint8_t seq = 40;
  device.fault(49, Fault::nak());
  device.fault(49, Fault::nak());
  ASSERT_TRUE(exchange(stream, seq));
  const auto log = device.log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], log[2]);
  EXPECT_EQ(seq, 41);

  for (int i = 0; i < 3; ++i) device.fault(49, Fault::nak());
  EXPECT_EQ(exchange(stream, seq).error(), "NAK");
  EXPECT_EQ(seq, 41);  // no advance after a failure
}

TEST_F(FpTest, AnswerTexts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0\t", "(ok) 0\t"},
      {"", "(ok) "},
      {"0\t12\t", "(ok) 0\t12\t"},
      {"\tx", "(ok) \tx"},
      {"-111018\t", "Datecs error -111018"},
      {"-111018", "Datecs error -111018"},
  };
  for (const auto& [data, want] : cases) {
    SCOPED_TRACE(data);
    testkit::ScriptedStream s{&clock};
    std::uint8_t seq = 127;
    s.bytes(answer(seq, 49, data));
    auto r = exchange(s, seq);
    EXPECT_EQ(r ? "(ok) " + *r : marlune::to_wire(r.error()), want);
    EXPECT_EQ(seq, r ? 32 : 127);
  }
}

TEST_F(FpTest, BrokenAnswers) {
  struct Case {
    Bytes reply;
    std::string error;
  };
  Bytes no_postamble = answer(32, 49, "0\t");
  no_postamble[no_postamble.size() - 6] = 0x06;
  const std::vector<Case> cases = {
      {answer(32, 49, "0\t", 1), "Corrupted answer from the printer (checksum)"},
      {answer(32, 49, "0\t", 0, false), "Missing status separator"},
      {no_postamble, "Malformed answer from the printer"},
      {Bytes{0x01, 0x03}, "Malformed answer from the printer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testkit::ScriptedStream s{&clock};
    s.bytes(c.reply);
    std::uint8_t seq = 32;
    EXPECT_EQ(exchange(s, seq).error(), c.error);
    EXPECT_EQ(s.writes().size(), 1u);
  }
}

TEST_F(FpTest, TimeRules) {
  {  // silence: the read time-out after the send
    testkit::ScriptedStream s{&clock};
    std::uint8_t seq = 32;
    const auto start = clock.now();
    EXPECT_EQ(exchange(s, seq).error(), "Timed out waiting for the printer");
    EXPECT_EQ(clock.now() - start, 3s);
  }
  {  // an answer that stops: received bytes do not move the deadline
    testkit::ScriptedStream s{&clock};
    s.bytes({0x01, 0x30}).silence(1).bytes({0x30}).silence(5);
    std::uint8_t seq = 32;
    const auto start = clock.now();
    EXPECT_EQ(exchange(s, seq).error(), "Timed out reading the printer's answer");
    EXPECT_EQ(clock.now() - start, 3s);
  }
  {  // SYN every second for 70 s: the wait ends 60 s after the send
    testkit::ScriptedStream s{&clock};
    for (int i = 0; i < 70; ++i) s.silence(1).bytes({0x16});
    std::uint8_t seq = 32;
    const auto start = clock.now();
    EXPECT_EQ(exchange(s, seq).error(), "Timed out waiting for the printer");
    EXPECT_EQ(clock.now() - start, 60s);
  }
  {  // other bytes move nothing
    testkit::ScriptedStream s{&clock};
    for (int i = 0; i < 10; ++i) s.bytes({0x41}).silence(1);
    std::uint8_t seq = 32;
    const auto start = clock.now();
    EXPECT_EQ(exchange(s, seq, 1).error(), "Timed out waiting for the printer");
    EXPECT_EQ(clock.now() - start, 1s);
  }
  {  // SYN keeps a print alive, then the answer comes
    testkit::ScriptedStream s{&clock};
    for (int i = 0; i < 10; ++i) s.silence(2).bytes({0x16});
    s.bytes(answer(32, 49, "0\t"));
    std::uint8_t seq = 32;
    EXPECT_TRUE(exchange(s, seq));
  }
}

TEST_F(FpTest, StreamFailures) {
  testkit::ScriptedStream closed{&clock};
  closed.end();
  std::uint8_t seq = 32;
  EXPECT_EQ(exchange(closed, seq).error(), "Connection closed before the printer answered");
  testkit::ScriptedStream failing{&clock};
  failing.read_error(IoErrorKind::other, "Input/output error");
  EXPECT_EQ(exchange(failing, seq).error(), "Input/output error");
  testkit::ScriptedStream unflushed{&clock};
  unflushed.fail_flush(IoErrorKind::other, "Broken pipe");
  EXPECT_EQ(exchange(unflushed, seq).error(), "Broken pipe");
}

TEST_F(FpTest, PrintsAReceiptWithConsecutiveSequenceNumbers) {
  ASSERT_TRUE(marlune::fiscal_device::fp::print_receipt(stream, two_lines(), 125, clock));
  std::vector<std::pair<std::uint16_t, std::string>> got;
  std::vector<int> seqs;
  for (const auto& l : device.log()) {
    got.emplace_back(l.cmd, l.data);
    seqs.push_back(l.seq);
  }
  const std::vector<std::pair<std::uint16_t, std::string>> want = {
      {48, "1\t0000\t7\t\t"},
      {49, "Bread\tB\t1.20\t2.000\t\t\t3\t\t"},
      {49, "Milk\tA\t0.95\t1.000\t2\t10.00\t3\tl\t"},
      {53, "P\t2.00\t\t"},
      {53, "C\t1.26\t\t"},
      {56, ""},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(seqs, (std::vector<int>{125, 126, 127, 32, 33, 34}));
}

TEST_F(FpTest, ItemTexts) {
  DatecsPrintArgs a = two_lines();
  a.items = {DatecsItem{"Caf\xC3\xA9 cr\xC3\xA8me", std::nullopt, 1, 2, std::nullopt, 15.0},
             DatecsItem{std::string(70, 'n') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(6, 'z'), std::nullopt,
                        1, 1, std::nullopt, 0.0},
             DatecsItem{"Tab\tname", std::string("k\ng"), 1, 1, std::string("2"), std::nullopt}};
  a.payments.clear();
  a.amount_paid = 0;
  a.total = 12.5;
  ASSERT_TRUE(marlune::fiscal_device::fp::print_receipt(stream, a, 32, clock));
  const auto log = device.log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].data, "Caf\xC3\xA9 cr\xC3\xA8me\tB\t1.00\t2.000\t2\t15.00\t3\t\t");
  EXPECT_EQ(log[2].data, std::string(70, 'n') + "\xC3\xA9\xC3\xA9" + "\tB\t1.00\t1.000\t\t\t3\t\t");
  EXPECT_EQ(log[3].data, "Tab name\t2\t1.00\t1.000\t\t\t3\tk g\t");
  EXPECT_EQ(log[4].data, "0\t12.50\t\t");
}

TEST_F(FpTest, PaymentWithoutModesUsesTheAmountPaid) {
  DatecsPrintArgs a = two_lines();
  a.payments.clear();
  a.amount_paid = 20;
  ASSERT_TRUE(marlune::fiscal_device::fp::print_receipt(stream, a, 32, clock));
  EXPECT_EQ(device.log().at(3).data, "0\t20.00\t\t");
}

TEST_F(FpTest, RefusedBeforeAnyByteIsSent) {
  struct Case {
    std::function<void(DatecsPrintArgs&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](DatecsPrintArgs& a) { a.items.clear(); }, "No items to print"},
      {[](DatecsPrintArgs& a) { a.tax_code = "123"; }, "Invalid tax group '123'"},
      {[](DatecsPrintArgs& a) { a.items[1].tax_code = " A"; }, "Invalid tax group ' A'"},
      {[](DatecsPrintArgs& a) { a.payments[1].mode = "C\t"; }, "Invalid payment type 'C\t'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testkit::ScriptedStream s{&clock};
    DatecsPrintArgs a = two_lines();
    c.change(a);
    auto r = marlune::fiscal_device::fp::print_receipt(s, a, 32, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.error);
    EXPECT_TRUE(s.written().empty());
  }
}

TEST_F(FpTest, TheFirstFailureIsTheAnswerAsItStands) {
  device.fault(53, Fault::error("-111024"));
  EXPECT_EQ(marlune::fiscal_device::fp::print_receipt(stream, two_lines(), 32, clock).error(), "Datecs error -111024");
  EXPECT_EQ(device.commands(), (std::vector<std::uint16_t>{48, 49, 49, 53}));
  EXPECT_TRUE(device.receipt_open());
}

TEST(FpRecords, ReadFromObjectsAndArrays) {
  const json obj = json::parse(R"({
    "transport": "tcp", "host": "127.0.0.1", "port": 4999, "device": null, "extra": [1],
    "operator": 1, "password": "0000", "till": 7, "tax_code": "B", "department": 3,
    "items": [{"name": "Bread", "price": 1.2, "quantity": 2},
              ["Milk", "l", 0.95, 1, "A", 10]],
    "total": 3, "amount_paid": 3.26, "payments": [["P", 2], {"mode": "C", "amount": 1.26}]})");
  auto a = marlune::fiscal_device::fp::read_print_args(obj);
  ASSERT_TRUE(a) << marlune::to_wire(a.error());
  EXPECT_EQ(a->host, "127.0.0.1");
  EXPECT_EQ(a->port, 4999);
  EXPECT_EQ(a->device, std::nullopt);
  EXPECT_EQ(a->operator_number, 1);
  ASSERT_EQ(a->items.size(), 2u);
  EXPECT_EQ(a->items[1].unit, "l");
  EXPECT_EQ(a->items[1].discount_percent, 10.0);
  EXPECT_EQ(a->items[0].tax_code, std::nullopt);
  EXPECT_EQ(a->total, 3.0);
  ASSERT_EQ(a->payments.size(), 2u);
  EXPECT_EQ(a->payments[1].mode, "C");

  const json arr = json::parse(R"(["serial", null, null, "/dev/ttyS0", 9600, null, "even", 2, "1", 1, "A", 1,
                                   [["x", null, 1, 1]], 1, 1])");
  auto b = marlune::fiscal_device::fp::read_print_args(arr);
  ASSERT_TRUE(b) << marlune::to_wire(b.error());
  EXPECT_EQ(b->device, "/dev/ttyS0");
  EXPECT_EQ(b->baud, 9600u);
  EXPECT_TRUE(b->payments.empty());
  EXPECT_EQ(b->items.at(0).name, "x");
}

TEST(FpRecords, RefusedRequests) {
  auto error_of = [](const char* text) {
    auto r = marlune::fiscal_device::fp::read_print_args(json::parse(text));
    return r ? std::string("(read)") : r.error();
  };
  const char* base = R"("transport": "serial", "password": "1", "till": 1, "tax_code": "A", "department": 1,
                        "items": [], "total": 1, "amount_paid": 1)";
  EXPECT_EQ(error_of((std::string("{") + base + R"(, "operator": 1})").c_str()), "(read)");
  EXPECT_EQ(error_of((std::string("{") + base + "}").c_str()), "missing field `operator`");
  EXPECT_EQ(error_of((std::string("{") + base + R"(, "operator": 256})").c_str()),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(error_of((std::string("{") + base + R"(, "operator": 1, "port": 70000})").c_str()),
            "invalid value: integer `70000`, expected u16");
  EXPECT_EQ(error_of((std::string("{") + base + R"(, "operator": 1, "payments": [{"mode": "P"}]})").c_str()),
            "missing field `amount`");
  EXPECT_EQ(error_of((std::string("{") + base + R"(, "operator": 1, "payments": [["P", "1"]]})").c_str()),
            "invalid type: string \"1\", expected f64");
  EXPECT_EQ(error_of(R"("serial")"), "invalid type: string \"serial\", expected struct DatecsPrintArgs");
  EXPECT_EQ(marlune::fiscal_device::fp::read_payment(json::parse(R"(["P", 1, 2])")).error(),
            "invalid length 3, expected struct DatecsPayment with 2 elements");
}

}  // namespace
