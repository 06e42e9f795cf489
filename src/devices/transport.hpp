#pragma once
// Device transports and the generic device commands: a TransportArgs record
// names a device, open_transport turns it into a ReadWrite stream for one
// command, which drops it before it answers.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "devices/streams.hpp"

namespace marlune::devices {

// How to reach a device; the command bridge fills it from the page's named
// arguments (`transport`, `host`, `device`, `vendor`, `model`, `parity`,
// `baud`, `port`), leaving absent what the page did not give.
struct TransportArgs {
  // "serial", "tcp", "usb", "system" or "windows" (same as "system");
  // compared exactly, case-sensitive, untrimmed.
  std::string transport;
  std::optional<std::string> host{};    // tcp
  std::optional<std::string> device{};  // serial path, USB device id, printer name
  std::optional<std::string> vendor{};  // carried for callers; opening ignores it
  std::optional<std::string> model{};   // carried for callers; opening ignores it
  std::optional<std::string> parity{};  // serial: "odd"/"even", any case; else none
  std::optional<std::uint32_t> baud{};  // serial: 9600 when absent
  std::optional<std::uint16_t> port{};  // tcp
};

// Opens the transport for one command. Errors: "Missing device", "Missing
// host", "Missing port", "Missing USB printer", "Missing printer",
// "Unsupported transport", or the system's own text.
Result<Stream> open_transport(const TransportArgs& args);

// Whether the transport opens (it is dropped at once; nothing is sent).
// Never an error: a failure to open is `false`.
Result<bool> fiscal_detect(const TransportArgs& args);

// Decodes strict standard Base64 (before anything is opened), opens the
// transport, writes every byte and flushes. Errors: the decoder's text, the
// opening's text, or the I/O error's display text.
Result<void> fiscal_print(const TransportArgs& args, std::string_view base64);

// Serial settings as open_transport applies them (exposed for tests).
SerialParity serial_parity(const std::optional<std::string>& parity);

}  // namespace marlune::devices
