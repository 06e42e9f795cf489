/*
 * Checks how a transport is opened from the page's settings, mostly by the ways it is refused.
 * Each refusal is compared by its exact text, and for incomplete or unknown settings detection
 * must turn the same refusal into a plain false. Serial paths are tried against real files made in
 * a temporary directory. The parity text is checked apart from any port.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "devices/transport.hpp"

namespace {

using marlune::devices::fiscal_detect;
using marlune::devices::open_transport;
using marlune::devices::serial_parity;
using marlune::devices::SerialParity;
using marlune::devices::TransportArgs;

// Success becomes the text "opened", so a row that should have been refused fails with a readable
// difference.
std::string open_error(const TransportArgs& args) {
  auto s = open_transport(args);
  return s ? std::string("opened") : marlune::to_wire(s.error());
}

TEST(OpenTransport, RefusesIncompleteArgumentsAndUnknownNamesWithTheirTexts) {
  // Names must match exactly, so other case or a stray space is unsupported. With both host and
  // port absent, the host is reported.
  const struct {
    TransportArgs args;
    const char* text;
  } cases[] = {
      {{.transport = "serial"}, "Missing device"},
      {{.transport = "serial", .host = "127.0.0.1", .port = 9100}, "Missing device"},
      {{.transport = "tcp"}, "Missing host"},
      {{.transport = "tcp", .port = 9100}, "Missing host"},
      {{.transport = "tcp", .host = "127.0.0.1"}, "Missing port"},
      {{.transport = "usb"}, "Missing USB printer"},
      {{.transport = "system"}, "Missing printer"},
      {{.transport = "windows"}, "Missing printer"},
      {{.transport = "Serial", .device = "/dev/null"}, "Unsupported transport"},
      {{.transport = "TCP", .host = "127.0.0.1", .port = 9100}, "Unsupported transport"},
      {{.transport = " tcp", .host = "127.0.0.1", .port = 9100}, "Unsupported transport"},
      {{.transport = "tcp ", .host = "127.0.0.1", .port = 9100}, "Unsupported transport"},
      {{.transport = ""}, "Unsupported transport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.transport);
    EXPECT_EQ(open_error(c.args), c.text);
    EXPECT_EQ(fiscal_detect(c.args), false);
  }
}

// The serial path comes from the page: only a terminal device is opened.
TEST(OpenTransport, SerialRefusesWhatIsNotATerminalDevice) {
  // The process id keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("marlune-serial-refuse-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = (dir / "port").string();
  std::ofstream(file) << "x";
  const auto fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // /dev/null is a character device but no terminal, so being a device is not enough.
  for (const std::string& path : {file, fifo, dir.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(open_error({.transport = "serial", .device = path}), "Not a serial port: " + path);
  }
  // A missing path keeps the system's own error text.
  EXPECT_EQ(open_error({.transport = "serial", .device = (dir / "missing").string()}), "No such file or directory");
  std::filesystem::remove_all(dir);
}

TEST(SerialParity, OddOrEvenInAnyCaseElseNone) {
  // The whole word has to match: " odd" and "e" give none, and so does an unknown word, without an
  // error.
  const struct {
    std::optional<std::string> text;
    SerialParity parity;
  } cases[] = {
      {std::nullopt, SerialParity::none}, {"odd", SerialParity::odd},   {"ODD", SerialParity::odd},
      {"Even", SerialParity::even},       {"EVEN", SerialParity::even}, {" odd", SerialParity::none},
      {"e", SerialParity::none},          {"none", SerialParity::none}, {"mark", SerialParity::none},
      {"", SerialParity::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    EXPECT_EQ(serial_parity(c.text), c.parity);
  }
}

}  // namespace
