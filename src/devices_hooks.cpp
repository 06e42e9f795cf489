// The USB printer class and installed-printer transports. Until their
// modules are in, a named device cannot be opened and answers the same text
// as a missing one.
#include "devices.hpp"

std::expected<Stream, std::string> open_usb_transport(const std::string&) {
  return std::unexpected(std::string("Missing USB printer"));
}

std::expected<Stream, std::string> open_system_transport(const std::string&) {
  return std::unexpected(std::string("Missing printer"));
}
