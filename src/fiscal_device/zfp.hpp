#pragma once
// Tremol fiscal printers (ZFP protocol): one command frame at a time, each
// sent only after the printer's status byte says it is ready.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fiscal_device/receipt.hpp"
#include "fiscal_device/stream.hpp"

namespace marlune::fiscal_device::zfp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kStatus = 0x20;
inline constexpr std::uint8_t kModel = 0x21;
inline constexpr std::uint8_t kOpenReceipt = 0x30;
inline constexpr std::uint8_t kSale = 0x31;
inline constexpr std::uint8_t kPayment = 0x35;
inline constexpr std::uint8_t kPayAndClose = 0x36;
inline constexpr std::uint8_t kClose = 0x38;

inline constexpr std::uint8_t kPing = 0x09;  // status byte request, outside frames
inline constexpr std::uint8_t kEcho = 0x04;  // echo test, outside frames

inline constexpr std::size_t kMaxData = 220;

// Status phase limit, the reply's silence limit and the pause while busy.
inline constexpr std::chrono::seconds kStatusPhase{30};
inline constexpr std::chrono::seconds kReplySilence{3};
inline constexpr std::chrono::milliseconds kBusyPause{100};
// A printer that keeps sending bytes that are ignored restarts the silence
// timer forever; a command gives up this long after its frame was first sent.
inline constexpr std::chrono::seconds kCommandLimit{60};

// Two checksum characters of X: high half then low half, each plus 0x30.
std::array<std::uint8_t, 2> checksum(std::span<const std::uint8_t> bytes);
// 0x02, LEN, SEQ, CMD, DATA, checksum, 0x0A.
Bytes frame(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data);
// The sequence number after `seq`: 33..159, then 32 again.
std::uint8_t next_seq(std::uint8_t seq);

// Texts of the device state (STE1) and command state (STE2) of an
// acknowledgement; none for "0".
std::optional<std::string_view> device_state_text(std::uint8_t ste1);
std::optional<std::string_view> command_state_text(std::uint8_t ste2);

// The protocol state of one conversation with a printer over a borrowed
// stream. The sequence number starts at 32; every frame advances it first.
class Zfp {
 public:
  explicit Zfp(ReadWrite& stream, Clock& clock = steady_clock()) : stream_(stream), clock_(clock) {}

  // The reply's data (empty for a data frame without data), none for an
  // acknowledgement without data, or an error text.
  Result<std::optional<Bytes>> command(std::uint8_t cmd, std::span<const std::uint8_t> data);
  Result<std::optional<Bytes>> command(std::uint8_t cmd, std::string_view data);
  Result<void> send(std::span<const std::uint8_t> bytes);
  Result<Bytes> read_exact(std::size_t count);

  std::uint8_t seq() const { return seq_; }

 private:
  Result<void> wait_ready();

  ReadWrite& stream_;
  Clock& clock_;
  std::uint8_t seq_ = 32;
  std::optional<Clock::time_point> limit_;  // the running command's overall limit
};

// Tax code to VAT class "A".."H" (trimmed, ASCII upper-cased).
Result<char> vat_class(std::string_view tax_code);

Result<void> print_receipt(ReadWrite& stream, const Receipt& receipt, Clock& clock = steady_clock());
std::optional<std::string> model(ReadWrite& stream, Clock& clock = steady_clock());
bool probe(ReadWrite& stream);

}  // namespace marlune::fiscal_device::zfp
