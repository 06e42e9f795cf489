/*
 * Renders an Error as the text the front end reads. to_wire asks prefix for the code's fixed word
 * and joins it to the message, and the stream operator prints that same text. An empty prefix or
 * an empty message drops the separator too, so no text starts or ends with a stray ": ".
 */
#include "base/error.hpp"

#include <string_view>

namespace marlune::base {

namespace {

std::string_view prefix(Code code) {
  switch (code) {
    case Code::Plain:
      return "";
    case Code::Validation:
      return "VALIDATION";
    case Code::Keystore:
      return "KEYSTORE";
    case Code::NotRegistered:
      return "NOT_REGISTERED";
    case Code::ReceiptNotFound:
      return "RECEIPT_NOT_FOUND";
    case Code::RefundExceeds:
      return "REFUND_EXCEEDS";
    case Code::TotalMismatch:
      return "TOTAL_MISMATCH";
    case Code::ChainMismatch:
      return "CHAIN_MISMATCH";
    case Code::Atk:
      return "ATK";
    case Code::AtkVerify:
      return "ATK_VERIFY";
    case Code::AtkSign:
      return "ATK_SIGN";
    case Code::AtkOffline:
      return "ATK_OFFLINE";
    case Code::AtkPending:
      return "ATK_PENDING";
    case Code::AtkTaxRate:
      return "ATK_TAX_RATE";
    case Code::AtkNotOnboarded:
      return "ATK_NOT_ONBOARDED";
  }
  // Reached only by a value outside the named codes; its message then goes out alone, like a plain
  // error's.
  return "";
}

}  // namespace

std::string to_wire(const base::Error& e) {
  const std::string_view code = prefix(e.code);
  if (code.empty()) return e.message;
  if (e.message.empty()) return std::string(code);
  std::string text;
  // The 2 is for ": ": "VALIDATION" and "no payment" need 10 + 2 + 10 = 22 characters.
  text.reserve(code.size() + 2 + e.message.size());
  text.append(code).append(": ").append(e.message);
  return text;
}

std::ostream& operator<<(std::ostream& out, const Error& e) { return out << to_wire(e); }

}  // namespace marlune::base
