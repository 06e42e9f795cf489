// The USB printer class and installed-printer transports, opened through
// their own modules.
#include "devices.hpp"
#include "osprint/osprint.hpp"

std::expected<Stream, std::string> open_usb_transport(const std::string&) {
  return std::unexpected(std::string("Missing USB printer"));
}

std::expected<Stream, std::string> open_system_transport(const std::string& printer_name) {
  auto found = osprint::find(printer_name);
  if (!found) return std::unexpected(std::move(found.error()));
  // Bound to the name as listed, not as the caller spelled it.
  return std::make_unique<osprint::RawJob>(std::move(found->name));
}
