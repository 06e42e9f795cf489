#pragma once
// Datecs fiscal printers speaking the FP protocol: TAB-separated fields,
// answers led by an error code; the print request records that the front
// end sends for them (and for the Tremol ZFP and Datecs ISL printers).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "fiscal_device/stream.hpp"

namespace marlune::fiscal_device::fp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kOpenReceipt = 48;
inline constexpr std::uint16_t kSale = 49;
inline constexpr std::uint16_t kPayment = 53;
inline constexpr std::uint16_t kClose = 56;
inline constexpr std::uint16_t kStatus = 74;

inline constexpr int kMaxSends = 3;
inline constexpr std::chrono::seconds kOverallLimit{60};
inline constexpr unsigned kPrintTimeout = 3;  // seconds
inline constexpr unsigned kProbeTimeout = 1;  // seconds
inline constexpr std::size_t kMaxNameChars = 72;

struct DatecsItem {
  std::string name;
  std::optional<std::string> unit;
  double price = 0;
  double quantity = 0;
  std::optional<std::string> tax_code;
  std::optional<double> discount_percent;
};

struct DatecsPayment {
  std::string mode;  // the device's payment type code
  double amount = 0;
};

struct DatecsPrintArgs {
  std::string transport;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> device;
  std::optional<std::uint32_t> baud;
  std::optional<std::string> model;
  std::optional<std::string> parity;
  std::uint8_t operator_number = 0;  // key "operator"
  std::string password;
  std::uint32_t till = 0;
  std::string tax_code;
  std::uint8_t department = 0;
  std::vector<DatecsItem> items;
  double total = 0;
  double amount_paid = 0;
  std::vector<DatecsPayment> payments;
};

// Each record is read from a JSON object (unknown keys ignored, optional
// keys absent or null) or from an array of its values in key order.
Result<DatecsItem> read_item(const nlohmann::json& v);
Result<DatecsPayment> read_payment(const nlohmann::json& v);
Result<DatecsPrintArgs> read_print_args(const nlohmann::json& v);

// Four digits of a number below 0x10000: hex digits high first, each + 0x30.
std::array<std::uint8_t, 4> hex4(std::uint16_t value);
// 0x01, LEN, SEQ, CMD, DATA, 0x05, BCC, 0x03.
Bytes frame(std::uint8_t seq, std::uint16_t cmd, std::span<const std::uint8_t> data);
// The sequence number after `seq`: up to 127, then 32 again.
std::uint8_t next_seq(std::uint8_t seq);
// A random sequence number from 32 to 127, all equally likely.
std::uint8_t random_seq();

// Fields joined by TAB and ended by one more TAB; an absent field is empty.
// Control characters (TAB, CR, LF and the rest, C1 included) and DEL in a
// field become spaces, so that no text can shift the fields after it.
std::string build_fields(const std::vector<std::optional<std::string>>& fields);
// One or two ASCII letters or digits, else "Invalid {field} '{code}'".
Result<void> check_printer_code(std::string_view field, std::string_view code);
std::string fmt_money(double amount);

// One command: the answer's DATA as text. `seq` advances on success only.
Result<std::string> exchange_datecs(ReadWrite& stream, std::uint8_t& seq, std::uint16_t cmd,
                                    std::span<const std::uint8_t> data, unsigned timeout_s,
                                    Clock& clock = steady_clock());

// Prints the receipt of `args` over an open stream, starting at `seq`.
Result<void> print_receipt(ReadWrite& stream, const DatecsPrintArgs& args, std::uint8_t seq,
                           Clock& clock = steady_clock());

// What printing and probing take from their surroundings; tests replace it.
struct Env {
  Clock* clock = &steady_clock();
  std::function<std::uint8_t()> start_seq = random_seq;
};

}  // namespace marlune::fiscal_device::fp
