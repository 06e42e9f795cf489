// The USB printer class and installed-printer transports, opened through
// their own modules.
#include "devices/streams.hpp"
#include "osprint/osprint.hpp"
#include "usbprint/usbprint.hpp"

namespace marlune::devices {

Result<Stream> open_usb_transport(const std::string& device_id) {
  auto stream = usbprint::open(device_id);
  if (!stream) return std::unexpected(std::move(stream.error()));
  return Stream(std::move(*stream));
}

Result<Stream> open_system_transport(const std::string& printer_name) {
  auto found = osprint::find(printer_name);
  if (!found) return std::unexpected(std::move(found.error()));
  // Bound to the name as listed, not as the caller spelled it.
  return std::make_unique<osprint::RawJob>(std::move(found->name));
}

}  // namespace marlune::devices
