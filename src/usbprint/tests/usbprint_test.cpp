/*
 * Checks how USB printers are recognised, named, opened and used as byte streams, with a fake bus
 * in place of libusb. Each test fills FakeBus::setups with devices and the failures they should
 * give, calls list() or open(), then compares the answer with what the fake devices wrote to the
 * shared Log. Streams refer back into the bus, so the bus must be declared first and its setups
 * must not be resized while a stream is open. The last test alone goes through the real bus, and
 * it skips itself when a printer is attached.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "devices/transport.hpp"
#include "usbprint/usbprint.hpp"

namespace {

using marlune::devices::open_transport;

using namespace marlune::usbprint;

// What the fake devices did, shared by the bus and the devices it opened.
struct Log {
  // Compared with closed after the streams are gone; a difference means a device was left open.
  int opened = 0;
  int closed = 0;
  // Records attempts, including those that then fail with config_error.
  std::vector<int> set_configs;
  // Holds successful claims only, so an empty list proves that nothing needs releasing.
  std::vector<std::uint8_t> claimed;
  std::vector<std::uint8_t> released;
  std::vector<std::vector<std::uint8_t>> out_transfers;
  // Counts time-outs as well as packets, which shows whether a read was served from leftovers or
  // went to the device.
  int in_transfers = 0;
};

// Describes a working, configured device by default; a test sets an error field to make that one
// step fail.
struct DeviceSetup {
  Description desc{};
  int configuration = 1;
  std::map<std::uint8_t, std::vector<Endpoint>> endpoints{};  // alt setting 0 per interface
  std::optional<std::string> open_error{};
  std::optional<std::string> config_error{};
  std::optional<std::string> claim_error{};
  std::deque<std::optional<std::vector<std::uint8_t>>> in_packets{};  // none: time-out
  std::optional<IoError> out_error{};
};

class FakeDevice final : public Device {
 public:
  // Keeps references, not copies, so a test can change the setup while the stream is open and the
  // next call sees it.
  FakeDevice(DeviceSetup& setup, Log& log) : setup_(setup), log_(log) { ++log_.opened; }
  ~FakeDevice() override { ++log_.closed; }
  marlune::Result<int> configuration() override { return setup_.configuration; }
  marlune::Result<void> set_configuration(int v) override {
    log_.set_configs.push_back(v);
    if (setup_.config_error) return std::unexpected(*setup_.config_error);
    setup_.configuration = v;
    return {};
  }
  marlune::Result<std::optional<std::vector<Endpoint>>> endpoints(std::uint8_t n) override {
    auto it = setup_.endpoints.find(n);
    if (it == setup_.endpoints.end()) return std::optional<std::vector<Endpoint>>{};
    return std::optional(it->second);
  }
  marlune::Result<void> claim(std::uint8_t n) override {
    if (setup_.claim_error) return std::unexpected(*setup_.claim_error);
    log_.claimed.push_back(n);
    return {};
  }
  void release(std::uint8_t n) override { log_.released.push_back(n); }
  IoResult<std::size_t> bulk_out(std::uint8_t, std::span<const std::uint8_t> d, std::chrono::milliseconds t) override {
    EXPECT_EQ(t, kWriteTimeout);
    // The error stays set, so later transfers fail too, and a failed transfer is not logged.
    if (setup_.out_error) return std::unexpected(*setup_.out_error);
    log_.out_transfers.emplace_back(d.begin(), d.end());
    return d.size();
  }
  IoResult<std::size_t> bulk_in(std::uint8_t, std::span<std::uint8_t> d, std::chrono::milliseconds t) override {
    EXPECT_EQ(t, kReadTimeout);
    EXPECT_EQ(d.size(), kReadChunk);
    ++log_.in_transfers;
    // A none entry is used up by one time-out, while an empty queue times out for as long as it
    // stays empty. With {1,2,3} and none queued, the first transfer delivers three bytes, the
    // second times out and removes the entry, and later ones time out as well.
    if (setup_.in_packets.empty() || !setup_.in_packets.front()) {
      if (!setup_.in_packets.empty()) setup_.in_packets.pop_front();
      return std::unexpected(IoError{IoErrorKind::timed_out, "Operation timed out"});
    }
    auto p = *setup_.in_packets.front();
    setup_.in_packets.pop_front();
    // There is no length check: a queued packet must not be longer than kReadChunk, the size of
    // the buffer passed in.
    std::copy(p.begin(), p.end(), d.begin());
    return p.size();
  }

 private:
  DeviceSetup& setup_;
  Log& log_;
};

class FakeBus final : public Bus {
 public:
  std::vector<DeviceSetup> setups;
  std::optional<std::string> enum_error;
  Log log;

  marlune::Result<std::vector<Description>> devices() override {
    if (enum_error) return std::unexpected(*enum_error);
    std::vector<Description> out;
    for (const auto& s : setups) out.push_back(s.desc);
    return out;
  }
  marlune::Result<std::unique_ptr<Device>> open(std::size_t i) override {
    // A failed open creates no FakeDevice, so neither opened nor closed moves. An index out of
    // range throws from at().
    if (setups.at(i).open_error) return std::unexpected(*setups[i].open_error);
    return std::make_unique<FakeDevice>(setups[i], log);
  }
};

// The serial comes before maker and product, following the order of Description's fields.
Description dev(std::uint16_t vid, std::uint16_t pid, std::vector<Interface> itfs,
                std::optional<std::string> serial = {}, std::optional<std::string> maker = {},
                std::optional<std::string> product = {}) {
  return {vid, pid, std::move(itfs), std::move(serial), std::move(maker), std::move(product)};
}

// The cases pin down that a vendor-specific interface (0xFF) counts for some vendors only, that
// the answer is the interface's number and not its position ({2, 7} in second place gives 2), and
// that the first match wins even when a class 7 interface follows. A serial of blanks adds nothing
// to the id, while blanks inside one are kept.
TEST(UsbDescriptors, PrinterInterfaceAndDeviceId) {
  const struct {
    Description d;
    std::optional<std::uint8_t> iface;
    std::string id;
  } cases[] = {
      {dev(0x04B8, 0x0E15, {{0, 0xFF}}), 0, "04b8:0e15"},
      {dev(0x0DD3, 0x0001, {{0, 0xFF}}), std::nullopt, "0dd3:0001"},
      {dev(0x1234, 0x0001, {{0, 0xFF}}), std::nullopt, "1234:0001"},
      {dev(0x1234, 0x0001, {{0, 3}, {2, 7}}, "  "), 2, "1234:0001"},
      {dev(0x0519, 0x0003, {{1, 8}, {3, 0xFF}, {4, 7}}, " AB12 "), 3, "0519:0003:AB12"},
      {dev(0x0416, 0x5011, {{0, 7}}, "x y"), 0, "0416:5011:x y"},
      {dev(0x1504, 0x0006, {}), std::nullopt, "1504:0006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(printer_interface(c.d), c.iface);
    EXPECT_EQ(device_id(c.d), c.id);
  }
}

// Labels join the trimmed maker and product; when both are blank or absent the label falls back to
// the vendor and product ids. Two devices of the same model stay apart here because one has a
// serial.
TEST(UsbDescriptors, ListKeepsPrintersWithTheirLabels) {
  FakeBus bus;
  bus.setups = {
      {.desc = dev(0x04B8, 0x0E15, {{0, 0xFF}}, "S1", " EPSON ", std::nullopt)},
      {.desc = dev(0x046D, 0xC52B, {{0, 3}})},  // a mouse
      {.desc = dev(0x04B8, 0x0E15, {{0, 7}}, std::nullopt, "", " ")},
      {.desc = dev(0x0FE6, 0x811E, {{0, 7}}, std::nullopt, "ICS", "POS-58 ")},
      {.desc = dev(0x1A2B, 0x0001, {{0, 7}}, std::nullopt, std::nullopt, "Printer")},
  };
  const std::vector<UsbPrinter> want{
      {"04b8:0e15:S1", 0x04B8, 0x0E15, "EPSON"},
      {"04b8:0e15", 0x04B8, 0x0E15, "USB 04b8:0e15"},
      {"0fe6:811e", 0x0FE6, 0x811E, "ICS POS-58"},
      {"1a2b:0001", 0x1A2B, 0x0001, "Printer"},
  };
  EXPECT_EQ(list(bus).value(), want);
  // JSON carries the ids as decimal numbers: 0x04B8 is 1208 and 0x0E15 is 3605.
  EXPECT_EQ(to_json(want[0]).dump(), R"({"id":"04b8:0e15:S1","vendor_id":1208,"product_id":3605,"label":"EPSON"})");
  EXPECT_EQ(bus.log.opened, 0);  // listing opens nothing

  bus.enum_error = "No such device";
  EXPECT_EQ(list(bus).error(), "No such device");
}

// The default endpoints are a bulk output (0x01) and a bulk input (0x82, the high bit marking
// input). They are stored under the interface that open() will pick, or under 0 if there is none.
DeviceSetup printer(Description d, std::vector<Endpoint> eps = {{0x01, true}, {0x82, true}}) {
  DeviceSetup s{.desc = std::move(d)};
  s.endpoints[printer_interface(s.desc).value_or(0)] = std::move(eps);
  return s;
}

// The full id is tried first, ignoring ASCII case, then the first two fields alone. So
// "0519:0003:gone" still finds the device whose serial is xyz, while "0519" has no product part
// and finds nothing.
TEST(UsbOpen, FindsByIdThenByVendorAndProduct) {
  FakeBus bus;
  bus.setups = {printer(dev(0x04B8, 0x0E15, {{0, 7}}, "ABC")), printer(dev(0x0519, 0x0003, {{1, 7}}, "xyz"))};
  const struct {
    const char* id;
    const char* result;  // "ok:<interface>" or the error
  } cases[] = {
      {"04B8:0E15:ABC", "ok:0"},
      {"0519:0003:XYZ", "ok:1"},
      {"0519:0003", "ok:1"},
      {"0519:0003:gone", "ok:1"},
      {"0519:0003:a:b", "ok:1"},
      {"0519", "USB printer 0519 not found"},
      {"1234:5678", "USB printer 1234:5678 not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto s = open(bus, c.id);
    // claimed.back() is read only after a successful open, which has just added an entry.
    EXPECT_EQ(s ? "ok:" + std::to_string(bus.log.claimed.back()) : marlune::to_wire(s.error()), c.result);
  }
  // Each stream dies at the end of its loop pass, before the next open, so claims and releases
  // match in order as well as in number.
  EXPECT_EQ(bus.log.opened, bus.log.closed);
  EXPECT_EQ(bus.log.claimed, bus.log.released);
}

TEST(UsbOpen, EveryFailureNamesItsStepAndClosesTheDevice) {
  const struct {
    const char* what;
    std::function<void(DeviceSetup&)> edit;
    const char* error;
  } cases[] = {
      {"no printer interface",
       [](DeviceSetup& s) {
         // The id still matches the device, but without a printer interface the answer is the same
         // as for an unknown id, and the device is not opened.
         s.desc.interfaces = {{0, 3}};
       },
       "USB printer 04b8:0e15 not found"},
      {"open", [](DeviceSetup& s) { s.open_error = "Access denied (insufficient permissions)"; },
       "Can't open USB printer: Access denied (insufficient permissions)"},
      {"configuration", [](DeviceSetup& s) { s.configuration = 0, s.config_error = "Resource busy"; }, "Resource busy"},
      {"interface", [](DeviceSetup& s) { s.endpoints.clear(); }, "USB printer interface not found"},
      {"output",
       [](DeviceSetup& s) {
         // One endpoint is bulk but an input, the other is an output but not bulk; neither can
         // serve for printing.
         s.endpoints[0] = {{0x81, true}, {0x02, false}};
       },
       "USB printer has no output endpoint"},
      {"claim", [](DeviceSetup& s) { s.claim_error = "Resource busy"; }, "USB printer is in use: Resource busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBus bus;
    bus.setups = {printer(dev(0x04B8, 0x0E15, {{0, 7}}))};
    c.edit(bus.setups[0]);
    auto s = open(bus, "04b8:0e15");
    ASSERT_FALSE(s);
    EXPECT_EQ(marlune::to_wire(s.error()), c.error);
    // Both counts are 0 when the failure comes before or during the open, and 1 when it comes
    // later.
    EXPECT_EQ(bus.log.opened, bus.log.closed);
    EXPECT_TRUE(bus.log.claimed.empty());
  }
}

// The exact list shows one selection, of configuration 1; a device that already has a
// configuration should not be given another.
TEST(UsbOpen, SelectsConfigurationOneOnAnUnconfiguredDevice) {
  FakeBus bus;
  bus.setups = {printer(dev(0x04B8, 0x0E15, {{0, 7}}))};
  bus.setups[0].configuration = 0;
  ASSERT_TRUE(open(bus, "04b8:0e15"));
  EXPECT_EQ(bus.log.set_configs, std::vector<int>{1});
}

TEST(UsbStreamIo, WritesGatherIntoTransfersAndReadsKeepLeftovers) {
  FakeBus bus;
  bus.setups = {printer(dev(0x04B8, 0x0E15, {{0, 7}}))};
  bus.setups[0].in_packets = {std::vector<std::uint8_t>{1, 2, 3}, std::nullopt};
  {
    auto s = open(bus, "04b8:0e15").value();
    ASSERT_TRUE(s->flush());
    EXPECT_TRUE(bus.log.out_transfers.empty());  // nothing written, nothing sent

    // 5000 bytes must fill one transfer and leave a rest for the flush, so the test needs
    // kWriteChunk to be above 2500 and below 5000.
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(s->write_all(data));
    ASSERT_EQ(bus.log.out_transfers.size(), 1u);
    EXPECT_EQ(bus.log.out_transfers[0].size(), kWriteChunk);
    ASSERT_TRUE(s->flush());
    ASSERT_EQ(bus.log.out_transfers.size(), 2u);
    EXPECT_EQ(bus.log.out_transfers[1], std::vector<std::uint8_t>(data.begin() + kWriteChunk, data.end()));

    std::uint8_t one[1];
    // Three one-byte reads are served by a single three-byte packet.
    for (std::uint8_t want : {1, 2, 3}) {
      auto n = s->read(one);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 1u);
      EXPECT_EQ(one[0], want);
    }
    EXPECT_EQ(bus.log.in_transfers, 1);
    // The leftovers are used up, so this read starts a second transfer and meets the none entry.
    auto late = s->read(one);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, IoErrorKind::timed_out);
    EXPECT_EQ(marlune::fiscal_device::read_byte(*s).value(), std::nullopt);  // a time-out is no byte

    bus.setups[0].out_error = IoError{IoErrorKind::timed_out, "Operation timed out"};
    // One byte only goes into the buffer, so the write succeeds and the device's error first shows
    // at the flush.
    ASSERT_TRUE(s->write_all("x"));
    EXPECT_EQ(s->flush().error().text, "Operation timed out");
  }
  // The inner block has ended, so the stream's destructor has already released the interface and
  // closed the device.
  EXPECT_EQ(bus.log.released, std::vector<std::uint8_t>{0});
  EXPECT_EQ(bus.log.closed, 1);
}

// Input 0x83 is not bulk and is passed over. Opening still succeeds because only an output is
// required; the lack shows at the first read.
TEST(UsbStreamIo, APrinterWithoutInputSendsNoReplies) {
  FakeBus bus;
  bus.setups = {printer(dev(0x04B8, 0x0E15, {{0, 7}}), {{0x01, true}, {0x83, false}})};
  auto s = open(bus, "04b8:0e15").value();
  std::uint8_t b[1];
  auto r = s->read(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::unsupported);
  EXPECT_EQ(r.error().text, "USB printer sends no replies");
}

// On a machine without a printer the real bus lists none (or cannot be
// enumerated at all), and opening an id no device has says which of the two.
TEST(UsbReal, NoPrinterAttached) {
  // The outcome is kept, because an enumeration error here must come back unchanged from the open
  // below.
  auto printers = list();
  if (printers && !printers->empty()) GTEST_SKIP() << "a USB printer is attached";
  auto s = open_transport({.transport = "usb", .device = "ffff:fffe:none"});
  ASSERT_FALSE(s);
  EXPECT_EQ(marlune::to_wire(s.error()),
            printers ? std::string("USB printer ffff:fffe:none not found") : marlune::to_wire(printers.error()));
}

}  // namespace
