#pragma once
// Datecs fiscal printers speaking ISL: one command frame, its answer and the
// printer's six status bytes.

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

namespace marlune::fiscal_device::isl {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kOpenReceipt = 0x30;
inline constexpr std::uint8_t kSale = 0x31;
inline constexpr std::uint8_t kPayment = 0x35;
inline constexpr std::uint8_t kClose = 0x38;
inline constexpr std::uint8_t kCancel = 0x3C;
inline constexpr std::uint8_t kStatus = 0x4A;
inline constexpr std::uint8_t kModel = 0x5A;

inline constexpr std::size_t kMaxData = 213;
inline constexpr int kMaxAttempts = 4;
inline constexpr std::chrono::milliseconds kSilence{1500};
// A printer that keeps sending bytes restarts the silence timer forever; a
// command gives up this long after its frame was first sent, and an answer
// is never longer than a one-byte LEN allows (d + 17 bytes, d below 256).
inline constexpr std::chrono::seconds kCommandLimit{60};
inline constexpr std::size_t kMaxAnswer = 255 + 17;

struct Answer {
  Bytes data;
  std::array<std::uint8_t, 6> status{};
};

// Four check characters of a 16-bit sum: hex digits high first, each + 0x30.
std::array<std::uint8_t, 4> bcc(std::span<const std::uint8_t> bytes);
// 0x01, LEN, SEQ, CMD, DATA, 0x05, BCC, 0x03.
Bytes frame(std::uint8_t seq, std::uint8_t cmd, std::span<const std::uint8_t> data);
// The sequence number after `seq`: 33..127, then 32 again.
std::uint8_t next_seq(std::uint8_t seq);

class Isl {
 public:
  explicit Isl(ReadWrite& stream, Clock& clock = steady_clock()) : stream_(stream), clock_(clock) {}

  Result<Answer> command(std::uint8_t cmd, std::span<const std::uint8_t> data);
  Result<Answer> command(std::uint8_t cmd, std::string_view data);

  std::uint8_t seq() const { return seq_; }

 private:
  ReadWrite& stream_;
  Clock& clock_;
  std::uint8_t seq_ = 32;
};

// Texts of the error bits set in S0..S5, in table order.
std::vector<std::string> status_error(std::span<const std::uint8_t, 6> status);
// The answer code "D" or "R" of a payment answer, or why it was refused.
Result<char> check_payment(std::span<const std::uint8_t> data);
// Tax code to tax group "A".."H" (trimmed, ASCII upper-cased).
Result<char> tax_group(std::string_view tax_code);

Result<void> print_receipt(ReadWrite& stream, const Receipt& receipt, std::uint32_t till,
                           Clock& clock = steady_clock());
std::optional<std::string> model(ReadWrite& stream, Clock& clock = steady_clock());

}  // namespace marlune::fiscal_device::isl
