// Sale and refund drafts as the front end sends them.
//
// Reading checks form only (kinds, presence); what the values must satisfy is
// checked by the sale and refund commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"

namespace marlune::journal::sale {

// A discount of a line or of the whole ticket.
struct DraftDiscount {
  enum class Kind { None, Percent, Amount };
  Kind kind = Kind::None;
  // Basis points for Percent, cents for Amount, 0 for None.
  std::int64_t value = 0;

  static DraftDiscount none() { return {}; }
  static DraftDiscount percent(std::int64_t bp) { return {Kind::Percent, bp}; }
  static DraftDiscount amount(std::int64_t cents) { return {Kind::Amount, cents}; }
  bool operator==(const DraftDiscount&) const = default;
};

struct DraftLine {
  std::string product_id;
  std::string label;
  std::optional<std::string> category_id;
  std::optional<std::string> product_item;
  std::int64_t quantity_milli = 0;
  std::int64_t unit_price = 0;
  DraftDiscount discount;
  std::int64_t vat_bp = 0;
  std::optional<std::string> unit;
  std::optional<std::string> item_type;
};

// One payment; written back with the same keys, `method` then `amount`.
struct Payment {
  std::string method;
  std::int64_t amount = 0;

  nlohmann::ordered_json to_json() const;
  bool operator==(const Payment&) const = default;
};

// The cashier.
struct Operator {
  std::string id;
  std::string name;
};

struct SaleDraft {
  std::string client_ref;
  std::vector<DraftLine> lines;
  DraftDiscount order_discount;
  std::vector<Payment> payments;
  std::optional<std::int64_t> cash_given;
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  std::optional<Operator> op;
  std::optional<std::string> approver;
  std::int64_t expected_total = 0;
  std::int64_t rounding = 0;
  std::optional<std::string> branch_id;
};

Result<DraftDiscount> read_discount(const nlohmann::json& v);
Result<DraftLine> read_line(const nlohmann::json& v);
Result<Payment> read_payment(const nlohmann::json& v);
Result<Operator> read_operator(const nlohmann::json& v);
Result<SaleDraft> read_draft(const nlohmann::json& v);

}  // namespace marlune::journal::sale

namespace marlune::journal::refund {

struct RefundLine {
  std::uint64_t index = 0;
  std::int64_t quantity_milli = 0;
};

struct RefundDraft {
  std::string client_ref;
  std::uint64_t original_seq = 0;
  std::vector<RefundLine> lines;
  std::string method;
  std::string reason;
  std::optional<sale::Operator> op;
  std::optional<std::string> approver;
  std::int64_t expected_total = 0;
  std::int64_t rounding = 0;
  bool cancel = false;
};

Result<RefundLine> read_line(const nlohmann::json& v);
Result<RefundDraft> read_draft(const nlohmann::json& v);

}  // namespace marlune::journal::refund
