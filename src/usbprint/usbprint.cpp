/*
 * Picks the printers out of the devices a Bus lists, gives them ids and labels, and turns a chosen
 * one into a byte stream. list() and open() both enumerate afresh and share the same id and
 * interface rules, so an id from a listing can be passed to open() later. open() goes from lookup
 * through configuration and endpoints to the claim, and hands the claimed device to a UsbStream.
 * The stream gathers writes until a chunk is full or flush() is called, and keeps the unread part
 * of a packet for the next read.
 */
#include "usbprint/usbprint.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"

namespace marlune::usbprint {

namespace {

// Pads to four lower-case hex digits, so 0x1A2B and 0x0001 give "1a2b:0001". The lookup in open()
// relies on this form and lowers its key to match.
std::string vid_pid(std::uint16_t vid, std::uint16_t pid) { return fmt::format("{:04x}:{:04x}", vid, pid); }

// Folds A to Z only, whatever the locale; other bytes must be equal. Checking the sizes first
// keeps std::equal from reading past b.
bool ascii_iequal(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string label_of(const Description& d) {
  std::string label;
  for (const auto& text : {d.manufacturer, d.product}) {
    if (!text) continue;
    const std::string_view t = marlune::base::trim(*text);
    if (t.empty()) continue;
    if (!label.empty()) label += ' ';
    label += t;
  }
  return label.empty() ? "USB " + vid_pid(d.vendor_id, d.product_id) : label;
}

}  // namespace

// Class 7 is the USB printer class. Class 0xFF is vendor-specific and says nothing about the use,
// so it counts only for the listed vendors. The first match in device order wins, even if a class
// 7 interface comes later.
std::optional<std::uint8_t> printer_interface(const Description& d) {
  const bool vendor_class_ok =
      std::ranges::find(kPrinterInterfaceVendors, d.vendor_id) != std::end(kPrinterInterfaceVendors);
  for (const auto& i : d.interfaces) {
    if (i.cls == 7 || (vendor_class_ok && i.cls == 0xFF)) return i.number;
  }
  return std::nullopt;
}

// A missing or blank serial leaves just vendor and product, so two such devices of one model share
// an id and open() takes the first of them.
std::string device_id(const Description& d) {
  std::string id = vid_pid(d.vendor_id, d.product_id);
  if (d.serial_number) {
    const std::string_view serial = marlune::base::trim(*d.serial_number);
    if (!serial.empty()) {
      id += ':';
      id += serial;
    }
  }
  return id;
}

nlohmann::ordered_json to_json(const UsbPrinter& p) {
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["vendor_id"] = p.vendor_id;
  j["product_id"] = p.product_id;
  j["label"] = p.label;
  return j;
}

Result<std::vector<UsbPrinter>> list(Bus& bus) {
  auto devices = bus.devices();
  if (!devices) return std::unexpected(std::move(devices.error()));
  std::vector<UsbPrinter> out;
  for (const auto& d : *devices) {
    if (!printer_interface(d)) continue;
    out.push_back({device_id(d), d.vendor_id, d.product_id, label_of(d)});
  }
  return out;
}

Result<std::vector<UsbPrinter>> list() {
  auto bus = libusb_bus();
  if (!bus) return std::unexpected(std::move(bus.error()));
  return list(**bus);
}

// Errors at each step return early, and the claim comes last, so there is never a claimed
// interface to give back on those paths.
Result<std::unique_ptr<UsbStream>> open(Bus& bus, std::string_view id) {
  auto devices = bus.devices();
  if (!devices) return std::unexpected(std::move(devices.error()));

  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < devices->size() && !index; ++i) {
    if (ascii_iequal(device_id((*devices)[i]), id)) index = i;
  }
  if (!index) {
    // An id whose serial part no longer matches (or has none) still finds a
    // device of that vendor and product.
    std::string_view rest = id;
    std::string key;
    // Takes the first two fields: "0519:0003:a:b" gives "0519:0003". An id without a colon stops
    // after one field, and a key like "0519" equals no vendor and product pair.
    for (int field = 0; field < 2; ++field) {
      const std::size_t colon = rest.find(':');
      if (field) key += ':';
      key += rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    key = ascii_lower(std::move(key));
    for (std::size_t i = 0; i < devices->size() && !index; ++i) {
      if (vid_pid((*devices)[i].vendor_id, (*devices)[i].product_id) == key) index = i;
    }
  }
  const auto iface = index ? printer_interface((*devices)[*index]) : std::nullopt;
  if (!iface) return std::unexpected(fmt::format("USB printer {} not found", id));

  auto device = bus.open(*index);
  if (!device) return std::unexpected(fmt::format("Can't open USB printer: {}", device.error()));
  Device& dev = **device;  // closed on every early return below

  auto config = dev.configuration();
  if (!config) return std::unexpected(std::move(config.error()));
  // An unconfigured device has no active configuration to read endpoints from, so one must be
  // selected before the next step.
  if (*config == 0) {
    MARLUNE_TRY(dev.set_configuration(1));
  }
  auto endpoints = dev.endpoints(*iface);
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  if (!*endpoints) return std::unexpected(std::string("USB printer interface not found"));

  // The first bulk endpoint in each direction is used. The input may stay empty, for a printer
  // that can't reply; the output may not.
  std::optional<std::uint8_t> out, in;
  for (const auto& e : **endpoints) {
    if (!e.bulk) continue;
    if (!e.in() && !out) out = e.address;
    if (e.in() && !in) in = e.address;
  }
  if (!out) return std::unexpected(std::string("USB printer has no output endpoint"));
  if (auto claimed = dev.claim(*iface); !claimed) {
    return std::unexpected(fmt::format("USB printer is in use: {}", claimed.error()));
  }
  return std::make_unique<UsbStream>(std::move(*device), *iface, *out, in);
}

Result<std::unique_ptr<UsbStream>> open(std::string_view id) {
  auto bus = libusb_bus();
  if (!bus) return std::unexpected(std::move(bus.error()));
  return open(**bus, id);
}

// Expects the interface to be claimed already, since the destructor releases it.
UsbStream::UsbStream(std::unique_ptr<Device> device, std::uint8_t interface, std::uint8_t out,
                     std::optional<std::uint8_t> in)
    : device_(std::move(device)), interface_(interface), out_(out), in_(in) {
  pending_.reserve(kWriteChunk);
}

UsbStream::~UsbStream() {
  // Unsent bytes are dropped: only a flush prints.
  device_->release(interface_);
}

// Both ways out leave the buffer empty. After an error the unsent rest is dropped, so a later
// flush doesn't send the tail of a failed job.
IoResult<void> UsbStream::send_pending() {
  std::span<const std::uint8_t> left(pending_);
  while (!left.empty()) {
    auto n = device_->bulk_out(out_, left, kWriteTimeout);
    if (!n) {
      pending_.clear();
      return std::unexpected(std::move(n.error()));
    }
    // A transfer may take fewer bytes than offered, so the loop goes on with the rest; the min
    // keeps the span in range if a device reports more.
    left = left.subspan(std::min(*n, left.size()));
  }
  pending_.clear();
  return {};
}

// May take less than it is given, so callers must repeat with the rest. A full buffer is sent at
// once, which leaves room on every entry: non-empty input makes progress. If that send fails, the
// bytes just taken are dropped with the others.
IoResult<std::size_t> UsbStream::write(std::span<const std::uint8_t> buf) {
  const std::size_t take = std::min(buf.size(), kWriteChunk - pending_.size());
  pending_.insert(pending_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(take));
  if (pending_.size() == kWriteChunk) {
    MARLUNE_TRY(send_pending());
  }
  return take;
}

IoResult<void> UsbStream::flush() { return send_pending(); }

IoResult<std::size_t> UsbStream::read(std::span<std::uint8_t> buf) {
  if (!in_) return std::unexpected(IoError{IoErrorKind::unsupported, std::string(kNoReplies)});
  // Asks the device only when the last packet is used up, so a three-byte packet read one byte at
  // a time costs one transfer.
  if (received_at_ == received_.size()) {
    // The buffer needs its full size before the transfer, which writes into it, and is cut to the
    // received count afterwards.
    received_.assign(kReadChunk, 0);
    received_at_ = 0;
    auto n = device_->bulk_in(*in_, received_, kReadTimeout);
    if (!n) {
      // Left at full size, the buffer would pass its zeros off as received data at the next read;
      // empty, it makes that read start a new transfer.
      received_.clear();
      return std::unexpected(std::move(n.error()));
    }
    received_.resize(*n);
    // An empty packet is no reply yet, not the end of the stream.
    if (*n == 0) return std::unexpected(IoError{IoErrorKind::timed_out, "Operation timed out"});
  }
  const std::size_t n = std::min(buf.size(), received_.size() - received_at_);
  std::copy_n(received_.begin() + static_cast<std::ptrdiff_t>(received_at_), n, buf.begin());
  received_at_ += n;
  return n;
}

}  // namespace marlune::usbprint
