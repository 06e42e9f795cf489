#pragma once
// The one byte stream every device command talks through, its I/O errors,
// the one-byte read with a time-out that the fiscal protocols share, and the
// clock they measure their waits with.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

// What went wrong with a read, write or flush. Protocol code looks only at
// `would_block` and `timed_out` (a read time-out ran out); the rest carry
// their display text.
enum class IoErrorKind {
  would_block,
  timed_out,
  unsupported,
  interrupted,  // a signal cut the call short; the defaults retry it
  write_zero,   // write_all: the device took no byte
  other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::other;
  std::string text;  // display text, shown to the cashier unchanged

  // From an errno value: EAGAIN gives would_block, ETIMEDOUT timed_out,
  // EINTR interrupted, ENOTSUP/EOPNOTSUPP unsupported, everything else other;
  // the text is the system's own description of the error.
  static IoError from_errno(int err);
  // From errno as it stands now.
  static IoError last_os_error();
};

template <class T>
using IoResult = std::expected<T, IoError>;

// A readable and writable byte stream to one device, owned by the command
// that opened it and released (port, socket or USB interface closed) when
// destroyed. Implementers override `read`, `write` and `flush`; the other
// operations are built on those.
class ReadWrite {
 public:
  virtual ~ReadWrite() = default;
  ReadWrite() = default;
  ReadWrite(const ReadWrite&) = delete;
  ReadWrite& operator=(const ReadWrite&) = delete;

  // Fills at most buf.size() bytes and answers how many; 0 means end of
  // stream (for a non-empty buffer).
  virtual IoResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
  // Writes some of the bytes and answers how many.
  virtual IoResult<std::size_t> write(std::span<const std::uint8_t> buf) = 0;
  // Pushes buffered bytes to the device.
  virtual IoResult<void> flush() = 0;

  // Writes every byte or fails: retries after `interrupted`, and a write
  // that takes no byte fails with write_zero "failed to write whole buffer".
  virtual IoResult<void> write_all(std::span<const std::uint8_t> buf);
  // Fills the whole buffer or fails: end of stream first gives `other`
  // "failed to fill whole buffer"; retries after `interrupted`.
  virtual IoResult<void> read_exact(std::span<std::uint8_t> buf);

  IoResult<void> write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
};

namespace marlune::fiscal_device {

// The text read_byte answers at end of stream.
inline constexpr std::string_view kConnectionClosed = "Connection closed by the fiscal device";

// Reads one byte: the byte; nothing when the stream's read time-out ran out
// (kinds would_block and timed_out); "Connection closed by the fiscal
// device" at end of stream; any other error's display text. `interrupted`
// is read again.
Result<std::optional<std::uint8_t>> read_byte(ReadWrite& stream);

// The time source of the protocols' waits (deadlines, silence timers,
// pauses between status pings). Tests hand in a manual clock so that the
// rules measured in seconds run in microseconds.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
};

// The real monotonic clock; one instance for the process, safe to share.
Clock& steady_clock();

}  // namespace marlune::fiscal_device
