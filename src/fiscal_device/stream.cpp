/*
 * Builds the whole-buffer and one-byte operations of the device protocols on a stream's plain read
 * and write, and supplies their real clock. System error numbers are sorted into a few kinds, and
 * the loops here decide by kind whether to try again, report a time-out or fail with the text.
 * Both the byte read and the pauses watch for the application closing.
 */
#include "fiscal_device/stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/shutdown.hpp"

IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::other;
  // The two names share one value on some systems, where a switch with both as cases would not
  // compile.
  if (err == EAGAIN || err == EWOULDBLOCK) {
    kind = IoErrorKind::would_block;
  } else if (err == ETIMEDOUT) {
    kind = IoErrorKind::timed_out;
  } else if (err == EINTR) {
    kind = IoErrorKind::interrupted;
  } else if (err == ENOTSUP || err == EOPNOTSUPP) {
    kind = IoErrorKind::unsupported;
  }
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError{kind, text};
}

// Call it straight after the failed system call, before another call can change errno.
IoError IoError::last_os_error() { return from_errno(errno); }

IoResult<void> ReadWrite::write_all(std::span<const std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = write(buf);
    if (!n) {
      if (n.error().kind == IoErrorKind::interrupted) continue;
      return std::unexpected(std::move(n.error()));
    }
    if (*n == 0) return std::unexpected(IoError{IoErrorKind::write_zero, "failed to write whole buffer"});
    // The clamp keeps subspan within bounds should an implementation report more bytes than it was
    // given.
    buf = buf.subspan(std::min(*n, buf.size()));
  }
  return {};
}

IoResult<void> ReadWrite::read_exact(std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    auto n = read(buf);
    if (!n) {
      if (n.error().kind == IoErrorKind::interrupted) continue;
      return std::unexpected(std::move(n.error()));
    }
    if (*n == 0) return std::unexpected(IoError{IoErrorKind::other, "failed to fill whole buffer"});
    buf = buf.subspan(std::min(*n, buf.size()));
  }
  return {};
}

namespace marlune::fiscal_device {

Result<std::optional<std::uint8_t>> read_byte(ReadWrite& stream) {
  std::uint8_t byte = 0;
  for (;;) {
    // Closing ends every wait for a device at its next byte.
    if (marlune::base::stop_requested()) return std::unexpected(std::string(marlune::base::kStopping));
    auto n = stream.read(std::span(&byte, 1));
    if (n) {
      if (*n == 0) return std::unexpected(std::string(kConnectionClosed));
      return byte;
    }
    switch (n.error().kind) {
      // A time-out is a successful result without a byte, so callers test the result first and
      // then the optional.
      case IoErrorKind::would_block:
      case IoErrorKind::timed_out:
        return std::nullopt;
      case IoErrorKind::interrupted:
        // Continues the outer loop, so the stop request is looked at again before the next read.
        continue;
      default:
        return std::unexpected(std::move(n.error().text));
    }
  }
}

namespace {
class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  // Pauses end early when the application is closing.
  void sleep_for(duration d) override {
    const auto until = now() + d;
    // Sleeps in slices of at most 50 ms to notice a stop request soon: 120 ms becomes about 50, 50
    // and 20.
    for (auto t = now(); t < until && !marlune::base::stop_requested(); t = now())
      std::this_thread::sleep_for(std::min<duration>(until - t, std::chrono::milliseconds(50)));
  }
};
}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace marlune::fiscal_device
