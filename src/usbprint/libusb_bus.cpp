// The real bus: libusb-1.0. Device texts are read from sysfs where the
// kernel publishes them, so listing never opens (and disturbs) a device;
// elsewhere the device is opened briefly to read its string descriptors.
#include <libusb.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "usbprint/usbprint.hpp"

namespace marlune::usbprint {

namespace {

// libusb_strerror returns a static text, so copying it into a string leaves nothing to free.
std::string usb_text(int code) { return libusb_strerror(static_cast<libusb_error>(code)); }

// Used by the two bulk transfers; the other calls pass on the bare text. The kind matters because
// a time-out is how a quiet printer shows itself, and a reader must be able to tell that from a
// broken link. Codes not singled out become other and keep their libusb text.
IoError io_error(int code) {
  if (code == LIBUSB_ERROR_TIMEOUT) return IoError{IoErrorKind::timed_out, usb_text(code)};
  if (code == LIBUSB_ERROR_INTERRUPTED) return IoError{IoErrorKind::interrupted, usb_text(code)};
  if (code == LIBUSB_ERROR_NOT_SUPPORTED) return IoError{IoErrorKind::unsupported, usb_text(code)};
  return IoError{IoErrorKind::other, usb_text(code)};
}

// Shared by the bus and the devices it opens, so libusb_exit runs when the last of them is gone,
// in whatever order they are dropped. The null check matters after a failed libusb_init:
// libusb_exit with a null context would act on libusb's default context.
struct Context {
  libusb_context* ctx = nullptr;
  ~Context() {
    if (ctx) libusb_exit(ctx);
  }
};

using ConfigPtr = std::unique_ptr<libusb_config_descriptor, decltype(&libusb_free_config_descriptor)>;

class LibusbDevice final : public Device {
 public:
  LibusbDevice(std::shared_ptr<Context> ctx, libusb_device_handle* h) : ctx_(std::move(ctx)), h_(h) {}
  // The destructor body runs before ctx_ is destroyed, so the handle is closed while its context
  // still exists.
  ~LibusbDevice() override { libusb_close(h_); }

  // A value of 0 means the device is not configured yet; open() then selects configuration 1.
  Result<int> configuration() override {
    int value = 0;
    if (int rc = libusb_get_configuration(h_, &value); rc != 0) return std::unexpected(usb_text(rc));
    return value;
  }
  Result<void> set_configuration(int value) override {
    if (int rc = libusb_set_configuration(h_, value); rc != 0) return std::unexpected(usb_text(rc));
    return {};
  }
  // Has three outcomes: an error when the active configuration can't be read, an empty optional
  // when it has no alternate setting 0 of that interface, or else that setting's endpoints. An
  // unconfigured device has no active configuration, so set_configuration must come first.
  Result<std::optional<std::vector<Endpoint>>> endpoints(std::uint8_t number) override {
    libusb_config_descriptor* raw = nullptr;
    if (int rc = libusb_get_active_config_descriptor(libusb_get_device(h_), &raw); rc != 0) {
      return std::unexpected(usb_text(rc));
    }
    ConfigPtr config(raw, &libusb_free_config_descriptor);
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& itf = config->interface[i];
      for (int a = 0; a < itf.num_altsetting; ++a) {
        const libusb_interface_descriptor& alt = itf.altsetting[a];
        if (alt.bInterfaceNumber != number || alt.bAlternateSetting != 0) continue;
        std::vector<Endpoint> eps;
        for (int e = 0; e < alt.bNumEndpoints; ++e) {
          const auto& ep = alt.endpoint[e];
          // The low two bits of bmAttributes give the transfer type, bulk being 2: 0x02 yields
          // true, 0x03 (interrupt) yields false. The address keeps its direction bit, so 0x82 is
          // an input and 0x02 an output.
          eps.push_back({ep.bEndpointAddress, (ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK});
        }
        return std::optional(std::move(eps));
      }
    }
    return std::optional<std::vector<Endpoint>>{};
  }
  Result<void> claim(std::uint8_t number) override {
    // The kernel's printer driver holds printer interfaces on Linux; it is
    // detached for the claim and attached again on release. Platforms
    // without kernel drivers answer "not supported", which is fine.
    libusb_set_auto_detach_kernel_driver(h_, 1);
    if (int rc = libusb_claim_interface(h_, number); rc != 0) return std::unexpected(usb_text(rc));
    return {};
  }
  // Called from the stream's destructor, which has nobody to report an error to, so the result is
  // dropped.
  void release(std::uint8_t number) override { libusb_release_interface(h_, number); }

  IoResult<std::size_t> bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                 std::chrono::milliseconds timeout) override {
    int done = 0;
    // libusb has one function for both directions and takes a mutable pointer; for an output
    // endpoint it only reads the buffer, which makes the const_cast harmless. A timeout of 0 would
    // mean waiting without limit.
    const int rc = libusb_bulk_transfer(h_, endpoint, const_cast<unsigned char*>(data.data()),
                                        static_cast<int>(data.size()), &done, static_cast<unsigned>(timeout.count()));
    if (rc != 0) return std::unexpected(io_error(rc));
    return static_cast<std::size_t>(done);
  }
  // A transfer that succeeds with 0 bytes is returned as 0 here; UsbStream::read turns it into a
  // time-out.
  IoResult<std::size_t> bulk_in(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
    int done = 0;
    const int rc = libusb_bulk_transfer(h_, endpoint, data.data(), static_cast<int>(data.size()), &done,
                                        static_cast<unsigned>(timeout.count()));
    if (rc != 0) return std::unexpected(io_error(rc));
    return static_cast<std::size_t>(done);
  }

 private:
  std::shared_ptr<Context> ctx_;  // outlives the handle
  libusb_device_handle* h_;
};

// A file that can't be opened gives no text, which is the normal case for a device without that
// string. The kernel ends the value with one newline, and just that one is removed; other blanks
// stay for the callers to trim.
std::optional<std::string> sysfs_text(const std::filesystem::path& dir, const char* name) {
  std::ifstream in(dir / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Index 0 in a device descriptor means the device has no such string. The returned length leaves
// out the terminating zero, so it is the length of the text itself.
std::optional<std::string> descriptor_text(libusb_device_handle* h, std::uint8_t index) {
  if (index == 0) return std::nullopt;
  unsigned char buf[256];
  const int n = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
}

// Indexes passed to open() refer to the latest devices() call: a new listing drops the old
// references and renumbers. The destructor body releases them before ctx_ goes.
class LibusbBus final : public Bus {
 public:
  explicit LibusbBus(std::shared_ptr<Context> ctx) : ctx_(std::move(ctx)) {}
  ~LibusbBus() override { clear(); }

  Result<std::vector<Description>> devices() override {
    clear();
    libusb_device** all = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_->ctx, &all);
    // listed_ was emptied above, so after a failed listing open() answers "no device" for any
    // index instead of using an old entry.
    if (n < 0) return std::unexpected(usb_text(static_cast<int>(n)));
    std::vector<Description> out;
    for (ssize_t i = 0; i < n; ++i) {
      auto d = describe(all[i]);
      if (!d) continue;
      out.push_back(std::move(*d));
      // A device that can't be described is skipped in both lists, which keeps out[k] and
      // listed_[k] the same device. The extra reference keeps it alive when the list below is
      // freed, since that call drops one reference per device.
      listed_.push_back(libusb_ref_device(all[i]));
    }
    libusb_free_device_list(all, 1);
    return out;
  }

  Result<std::unique_ptr<Device>> open(std::size_t index) override {
    if (index >= listed_.size()) return std::unexpected(usb_text(LIBUSB_ERROR_NO_DEVICE));
    libusb_device_handle* h = nullptr;
    if (int rc = libusb_open(listed_[index], &h); rc != 0) return std::unexpected(usb_text(rc));
    return std::make_unique<LibusbDevice>(ctx_, h);
  }

 private:
  void clear() {
    for (auto* d : listed_) libusb_unref_device(d);
    listed_.clear();
  }

  std::optional<Description> describe(libusb_device* dev) {
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(dev, &dd) != 0) return std::nullopt;
    libusb_config_descriptor* raw = nullptr;
    // A device that is not configured has no active configuration, so its first one is read
    // instead; otherwise such a printer would be missing from the list.
    if (libusb_get_active_config_descriptor(dev, &raw) != 0 && libusb_get_config_descriptor(dev, 0, &raw) != 0) {
      return std::nullopt;
    }
    ConfigPtr config(raw, &libusb_free_config_descriptor);
    Description d{.vendor_id = dd.idVendor, .product_id = dd.idProduct, .interfaces = {}};
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& itf = config->interface[i];
      for (int a = 0; a < itf.num_altsetting; ++a) {
        // Alternate settings are listed too, so an interface with two of them appears twice under
        // the same number.
        d.interfaces.push_back({itf.altsetting[a].bInterfaceNumber, itf.altsetting[a].bInterfaceClass});
      }
    }

    std::uint8_t ports[8];
    // USB allows at most 7 ports in a chain, so 8 bytes are enough. Bus 1 with ports 2 and 3 gives
    // "1-2.3", the folder name the kernel uses. A root hub has depth 0, which leaves the path
    // empty.
    const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::filesystem::path sys;
    if (depth > 0) {
      std::string name = std::to_string(libusb_get_bus_number(dev)) + "-";
      for (int p = 0; p < depth; ++p) name += (p ? "." : "") + std::to_string(ports[p]);
      sys = std::filesystem::path("/sys/bus/usb/devices") / name;
    }
    std::error_code ec;
    // If the folder is missing and the open fails as well, the three texts stay empty and the
    // device is still listed by its ids.
    if (!sys.empty() && std::filesystem::is_directory(sys, ec)) {
      d.manufacturer = sysfs_text(sys, "manufacturer");
      d.product = sysfs_text(sys, "product");
      d.serial_number = sysfs_text(sys, "serial");
    } else if (libusb_device_handle* h = nullptr; libusb_open(dev, &h) == 0) {
      d.manufacturer = descriptor_text(h, dd.iManufacturer);
      d.product = descriptor_text(h, dd.iProduct);
      d.serial_number = descriptor_text(h, dd.iSerialNumber);
      libusb_close(h);
    }
    return d;
  }

  std::shared_ptr<Context> ctx_;
  std::vector<libusb_device*> listed_;
};

}  // namespace

Result<std::unique_ptr<Bus>> libusb_bus() {
  auto ctx = std::make_shared<Context>();
  if (int rc = libusb_init(&ctx->ctx); rc != 0) {
    // Keeps the Context destructor from calling libusb_exit for a context that never came up.
    ctx->ctx = nullptr;
    return std::unexpected(usb_text(rc));
  }
  return std::make_unique<LibusbBus>(std::move(ctx));
}

}  // namespace marlune::usbprint
