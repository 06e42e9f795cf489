/*
 * Opens a terminal device with the requested parity and baud rate and wraps it in a stream with
 * two time scales. Reads wait for a short real time, while each time-out advances the shared
 * manual clock by a full second.
 */
#include "support/quick_serial.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace testkit {

using marlune::devices::serial_parity;
using marlune::devices::SerialParity;
using marlune::devices::Stream;
using marlune::devices::TransportArgs;

namespace {

class QuickSerial final : public ReadWrite {
 public:
  QuickSerial(int fd, ManualClock& clock, std::chrono::milliseconds poll) : fd_(fd), clock_(clock), poll_(poll) {}
  ~QuickSerial() override { ::close(fd_); }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(poll_.count()));
    if (rc < 0) return std::unexpected(IoError::last_os_error());
    if (rc == 0) {
      // With a poll of 100 ms, three silent reads take about 0.3 s of real time but move the clock
      // on by 3 s. A read that gets data leaves the clock alone.
      clock_.advance(std::chrono::seconds(1));
      return std::unexpected(IoError{IoErrorKind::timed_out, "Operation timed out"});
    }
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::size_t>(n);
  }
  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    const ssize_t n = ::write(fd_, buf.data(), buf.size());
    if (n < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::size_t>(n);
  }
  // Nothing is buffered here, since write() passes its bytes straight to the descriptor.
  IoResult<void> flush() override { return {}; }

 private:
  int fd_;
  // Held by reference, so the clock must outlive the stream.
  ManualClock& clock_;
  std::chrono::milliseconds poll_;
};

speed_t speed_of(std::uint32_t baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

}  // namespace

marlune::Result<Stream> open_quick_serial(const TransportArgs& args, ManualClock& clock,
                                          std::chrono::milliseconds poll) {
  if (args.transport != "serial" || !args.device) return std::unexpected(std::string("not a serial port"));
  const int fd = ::open(args.device->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error().text);
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  // A terminal that is held open keeps its settings between opens, so both parity flags are
  // cleared before one is chosen.
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
  switch (serial_parity(args.parity)) {
    case SerialParity::even:
      tio.c_cflag |= PARENB;
      break;
    case SerialParity::odd:
      // PARENB alone means even parity; PARODD on top of it makes it odd.
      tio.c_cflag |= PARENB | PARODD;
      break;
    case SerialParity::none:
      break;
  }
  ::cfsetspeed(&tio, speed_of(args.baud.value_or(9600)));
  ::tcsetattr(fd, TCSANOW, &tio);
  return std::make_unique<QuickSerial>(fd, clock, poll);
}

}  // namespace testkit
