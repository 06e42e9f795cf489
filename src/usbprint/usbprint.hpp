#pragma once
// Receipt printers on USB, driven directly through their printer interface's
// bulk endpoints, without a printer driver: listing with a stable text id per
// printer, and opening one as a byte stream.
//
// Device access goes through `Bus`/`Device`, so that the rules here can be
// exercised without hardware; `libusb_bus` is the real one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "fiscal_device/stream.hpp"

namespace marlune::usbprint {

struct Interface {
  std::uint8_t number = 0;
  std::uint8_t cls = 0;  // bInterfaceClass
};

// What the bus tells about one attached device.
struct Description {
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::vector<Interface> interfaces;  // in descriptor order
  std::optional<std::string> serial_number{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> product{};
};

// Makers whose printers may show their printer interface with the
// vendor-specific class 0xFF.
inline constexpr std::uint16_t kPrinterInterfaceVendors[] = {0x0416, 0x04B8, 0x0519, 0x0DD4, 0x0FE6, 0x1504};

inline constexpr std::size_t kWriteChunk = 4096;
inline constexpr std::size_t kReadChunk = 64;
inline constexpr std::chrono::milliseconds kWriteTimeout{5000};
inline constexpr std::chrono::milliseconds kReadTimeout{1000};

// The number of the device's printer interface, or none (no printer).
std::optional<std::uint8_t> printer_interface(const Description& d);

// "vvvv:pppp", with ":serial" when the device reports a serial number that
// is not blank (trimmed).
std::string device_id(const Description& d);

struct UsbPrinter {
  std::string id;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::string label;
  bool operator==(const UsbPrinter&) const = default;
};

// {"id", "vendor_id", "product_id", "label"} in that order.
nlohmann::ordered_json to_json(const UsbPrinter& p);

struct Endpoint {
  std::uint8_t address = 0;  // bit 7 set: IN
  bool bulk = false;
  bool in() const { return (address & 0x80) != 0; }
};

// One opened device; closed when destroyed.
class Device {
 public:
  virtual ~Device() = default;
  // The active configuration's value; 0 when the device is unconfigured.
  virtual Result<int> configuration() = 0;
  virtual Result<void> set_configuration(int value) = 0;
  // Endpoints of alternate setting 0 of interface `number` in the active
  // configuration; none when there is no such interface. An error when the
  // configuration cannot be read.
  virtual Result<std::optional<std::vector<Endpoint>>> endpoints(std::uint8_t number) = 0;
  // Claims the interface (taking it from a kernel driver that holds it).
  virtual Result<void> claim(std::uint8_t number) = 0;
  virtual void release(std::uint8_t number) = 0;
  // One bulk transfer: OUT sends `data`, IN fills it; bytes moved. A
  // time-out is an error of kind timed_out.
  virtual IoResult<std::size_t> bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                         std::chrono::milliseconds timeout) = 0;
  virtual IoResult<std::size_t> bulk_in(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                        std::chrono::milliseconds timeout) = 0;
};

// The attached devices, in enumeration order.
class Bus {
 public:
  virtual ~Bus() = default;
  // Devices that cannot be described are left out.
  virtual Result<std::vector<Description>> devices() = 0;
  // Opens the index-th device of the last `devices()` answer.
  virtual Result<std::unique_ptr<Device>> open(std::size_t index) = 0;
};

// The machine's USB devices through libusb; the enumeration error when the
// library cannot start.
Result<std::unique_ptr<Bus>> libusb_bus();

// An open USB printer: the claimed interface (released when dropped), the
// bulk OUT writer gathering 4096-byte transfers and, when the interface has
// one, the bulk IN reader of 64-byte transfers.
class UsbStream final : public ReadWrite {
 public:
  UsbStream(std::unique_ptr<Device> device, std::uint8_t interface, std::uint8_t out, std::optional<std::uint8_t> in);
  ~UsbStream() override;

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override;
  IoResult<void> flush() override;

 private:
  IoResult<void> send_pending();

  std::unique_ptr<Device> device_;
  std::uint8_t interface_;
  std::uint8_t out_;
  std::optional<std::uint8_t> in_;
  std::vector<std::uint8_t> pending_;   // not yet submitted
  std::vector<std::uint8_t> received_;  // of the last IN transfer, not yet read
  std::size_t received_at_ = 0;
};

inline constexpr std::string_view kNoReplies = "USB printer sends no replies";

Result<std::vector<UsbPrinter>> list(Bus& bus);
Result<std::vector<UsbPrinter>> list();

Result<std::unique_ptr<UsbStream>> open(Bus& bus, std::string_view id);
Result<std::unique_ptr<UsbStream>> open(std::string_view id);

}  // namespace marlune::usbprint
