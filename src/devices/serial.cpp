// Serial ports, opened straight through termios: the serial library we link
// for port listing refuses device nodes it cannot find in sysfs (pseudo
// terminals among them), and the settings below are all it would do.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "devices/serial_speed.hpp"
#include "devices/streams.hpp"
#include "base/shutdown.hpp"

namespace marlune::devices {

namespace {

constexpr int kTimeoutMs = 1000;

// A port reports itself writable only once its driver's queue (about 4 KB)
// has nearly drained, which at a slow speed takes seconds. A write waits as
// long as the port makes progress (the queue shrinks or bytes are taken)
// and gives up after this long without any: the time a full driver queue
// needs at the port's speed, plus a margin.
constexpr std::size_t kDriverQueueBytes = 4096;
constexpr int kStallMarginMs = 2000;
constexpr int kWaitSliceMs = 250;

int stall_limit_ms(std::uint32_t baud) {
  const std::uint64_t bits = std::uint64_t{kDriverQueueBytes} * 10 * 1000;
  return static_cast<int>(bits / std::max<std::uint32_t>(baud, 1)) + kStallMarginMs;
}

IoError timed_out() { return IoError{IoErrorKind::timed_out, "Operation timed out"}; }

class SerialStream final : public ReadWrite {
 public:
  SerialStream(int fd, std::uint32_t baud) : fd_(fd), stall_ms_(stall_limit_ms(baud)) {}
  ~SerialStream() override {
    // Lift the exclusive flag: it belongs to the terminal, not to this
    // descriptor, and would outlive us while anyone else holds the port.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // also releases the flock
  }

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, kTimeoutMs);
    if (rc < 0) return std::unexpected(IoError::last_os_error());
    if (rc == 0) return std::unexpected(timed_out());
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::size_t>(n);
  }

  IoResult<std::size_t> write(std::span<const std::uint8_t> buf) override {
    int queued = queued_bytes();
    int still_ms = 0;  // time since the last sign of progress
    for (;;) {
      if (marlune::base::stop_requested())
        return std::unexpected(IoError{IoErrorKind::other, std::string(marlune::base::kStopping)});
      pollfd p{fd_, POLLOUT, 0};
      const int rc = ::poll(&p, 1, kWaitSliceMs);
      if (rc < 0 && errno != EINTR) return std::unexpected(IoError::last_os_error());
      if (rc > 0) break;
      const int now_queued = queued_bytes();
      still_ms = (now_queued >= 0 && now_queued < queued) ? 0 : still_ms + kWaitSliceMs;
      queued = now_queued;
      if (still_ms >= stall_ms_) return std::unexpected(timed_out());
    }
    const ssize_t n = ::write(fd_, buf.data(), buf.size());
    if (n < 0) return std::unexpected(IoError::last_os_error());
    return static_cast<std::size_t>(n);
  }

  // Waits until the port has sent everything written.
  IoResult<void> flush() override {
    while (::tcdrain(fd_) != 0) {
      if (errno != EINTR) return std::unexpected(IoError::last_os_error());
    }
    return {};
  }

 private:
  // Bytes still in the driver's output queue; -1 where it cannot tell.
  int queued_bytes() const {
    int n = 0;
    return ::ioctl(fd_, TIOCOUTQ, &n) == 0 ? n : -1;
  }

  int fd_;
  int stall_ms_;
};

speed_t standard_speed(std::uint32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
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
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      return B0;
  }
}

// Raw 8N1 (or 8O1/8E1), no flow control, reads that return what is there;
// the modem control lines are not touched.
int configure(int fd, std::uint32_t baud, SerialParity parity) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return errno;
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHOE | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  switch (parity) {
    case SerialParity::none:
      tio.c_iflag &= ~INPCK;
      tio.c_iflag |= IGNPAR;
      break;
    case SerialParity::odd:
      tio.c_cflag |= PARENB | PARODD;
      tio.c_iflag |= INPCK;
      tio.c_iflag &= ~IGNPAR;
      break;
    case SerialParity::even:
      tio.c_cflag |= PARENB;
      tio.c_iflag |= INPCK;
      tio.c_iflag &= ~IGNPAR;
      break;
  }
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = standard_speed(baud);
  if (speed != B0) {
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) return errno;
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return errno;
  if (speed == B0) {
    if (baud == 0) return EINVAL;
    if (const int err = set_custom_serial_speed(fd, baud); err != 0) return err;
  }
  return 0;
}

std::string errno_text(int err) { return IoError::from_errno(err).text; }

}  // namespace

// The path comes from the page: it is opened as a file name only, must be a
// terminal device, and never becomes our controlling terminal.
Result<Stream> open_serial_transport(const std::string& path, std::uint32_t baud, SerialParity parity) {
  const std::string not_serial = "Not a serial port: " + path;
  // Device nodes live under /dev; a node made elsewhere (or a link to one)
  // is not a port the till should drive. The resolved name is the one
  // checked and opened.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(errno_text(errno));
  const std::string real = resolved.get();
  if (!real.starts_with("/dev/")) return std::unexpected(not_serial);
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  // Anything but a character device is refused before it is opened.
  if (!S_ISCHR(st.st_mode)) return std::unexpected(not_serial);

  const int fd = ::open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const auto fail = [fd](std::string text) {
    ::close(fd);
    return std::unexpected(std::move(text));
  };
  if (!::isatty(fd)) return fail(not_serial);

  // TIOCEXCL does not stop root (nor anyone with CAP_SYS_ADMIN); the lock
  // keeps a second command of ours off the port in every case.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    return fail(errno_text(err));
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return fail(errno_text(errno));
  if (const int err = configure(fd, baud, parity); err != 0) {
    ::ioctl(fd, TIOCNXCL);
    return fail(errno_text(err));
  }
  return std::make_unique<SerialStream>(fd, baud);
}

}  // namespace marlune::devices
