#pragma once
// The streams the device commands open, one opener per kind of port. Each
// opener lives with its own kind (serial.cpp; printers.cpp over the USB and
// installed-printer modules) and knows nothing of the commands, which pick
// one by the transport's name (transport.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "fiscal_device/stream.hpp"

namespace marlune::devices {

using Stream = std::unique_ptr<ReadWrite>;

enum class SerialParity { none, odd, even };

// A serial port through termios, exclusive (TIOCEXCL and flock).
Result<Stream> open_serial_transport(const std::string& path, std::uint32_t baud, SerialParity parity);

// A USB printer-class device and an installed printer, through their own
// modules.
Result<Stream> open_usb_transport(const std::string& device_id);
Result<Stream> open_system_transport(const std::string& printer_name);

}  // namespace marlune::devices
