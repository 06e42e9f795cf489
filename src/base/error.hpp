// The one error type of the native side: what kind of failure (its code) and
// what happened (its message). The text the front end reads, "CODE: message",
// is written in one place only: to_wire. It sits on the floor, not in the
// bridge, because the journal also records that same text (the coupon log the
// page reads back).
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace marlune::base {

// The front end tells failures apart by these codes (the wire text's prefix).
enum class Code : std::uint8_t {
  Plain,            // no prefix: the message is the whole text
  Validation,       // the input is refused
  Keystore,         // a key is missing from, or refused by, the secret store
  NotRegistered,    // the business has no journal yet
  ReceiptNotFound,  // no sale with that number
  RefundExceeds,    // more refunded than the sale left
  TotalMismatch,    // the payments do not add up to the total
  ChainMismatch,    // the server's journal head is not ours
  Atk,              // the tax-authority link itself
  AtkVerify,        // the service refused the verification step
  AtkSign,          // the service refused to sign the certificate request
  AtkOffline,       // the service could not be reached
  AtkPending,       // coupons still wait to be sent
  AtkTaxRate,       // a tax rate the service does not know
  AtkNotOnboarded,  // the till is not onboarded with the service
};

struct Error;
// The text the front end reads: "CODE: message", the code alone when there is
// no message, the message alone for a plain error.
std::string to_wire(const Error& e);

struct Error {
  Code code = Code::Plain;
  std::string message;  // may be empty: the code alone says it

  Error() = default;
  Error(Code c, std::string m = {}) : code(c), message(std::move(m)) {}
  // A plain text is an error without a code: the texts of the device and
  // printer layers, the argument reader's, the database engine's.
  Error(std::string m) : message(std::move(m)) {}
  Error(const char* m) : message(m) {}

  bool operator==(const Error&) const = default;
  // Against a text: the wire text is compared ("VALIDATION: ...").
  friend bool operator==(const Error& e, std::string_view wire) { return to_wire(e) == wire; }
  friend bool operator==(const Error& e, const std::string& wire) { return to_wire(e) == wire; }
  friend bool operator==(const Error& e, const char* wire) { return to_wire(e) == wire; }

  // The same failure with more said after it: "... (the receipt was cancelled)".
  friend Error operator+(Error e, std::string_view tail) {
    e.message.append(tail);
    return e;
  }
};

template <class T>
using Result = std::expected<T, Error>;

// The wire text, for logs and test failures.
std::ostream& operator<<(std::ostream& out, const Error& e);

}  // namespace marlune::base

// Logs write the wire text too.
template <>
struct fmt::formatter<marlune::base::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const marlune::base::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(marlune::base::to_wire(e), ctx);
  }
};

// Propagation in one line where the value is not needed:
//   MARLUNE_TRY(tx.begin());
// returns the failure of `expr` (any std::expected) from the calling function.
// Where the value is needed the caller keeps it: `auto r = f(); if (!r) ...`,
// or composes with and_then/transform when that reads shorter.
#define MARLUNE_TRY(expr)                                                                                   \
  do {                                                                                                      \
    if (auto marlune_try_ = (expr); !marlune_try_) return std::unexpected(std::move(marlune_try_).error()); \
  } while (false)

// Every layer names them without a qualifier.
namespace marlune {
using base::Code;
using base::Error;
using base::Result;
using base::to_wire;
}  // namespace marlune
