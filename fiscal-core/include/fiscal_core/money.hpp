#pragma once
// Ticket arithmetic on integers: cents, thousandths of a unit, basis points.
// Prices include VAT. Rounding is half away from zero; every split of an
// amount over lines is by largest remainder, so the parts add up exactly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace fiscal_core::money {

inline constexpr std::size_t kMaxLines = 90;

// The discount of a line or of the whole ticket. The kind without a discount
// is spelt NoDiscount / none() because X11 headers define a macro `None`.
struct Discount {
  enum class Kind : std::uint8_t { NoDiscount, Percent, Amount };
  Kind kind = Kind::NoDiscount;
  std::int64_t bp = 0;     // Percent: basis points, valid 0..10000
  std::int64_t cents = 0;  // Amount: valid from 0 upward

  static constexpr Discount none() noexcept { return {}; }
  static constexpr Discount percent(std::int64_t bp) noexcept { return {Kind::Percent, bp, 0}; }
  static constexpr Discount amount(std::int64_t cents) noexcept { return {Kind::Amount, 0, cents}; }
  bool operator==(const Discount&) const = default;
};

struct LineInput {
  std::int64_t quantity_milli = 0;  // 1..10000000
  std::int64_t unit_price = 0;      // cents, VAT included, 0..100000000
  Discount discount;
  std::int64_t vat_bp = 0;  // 0..10000
  bool operator==(const LineInput&) const = default;
};

struct LineResult {
  std::int64_t gross = 0;     // quantity x unit price, rounded to cents
  std::int64_t discount = 0;  // line discount + share of the ticket discount
  std::int64_t ttc = 0;       // gross - discount
  std::int64_t ht = 0;        // share of its VAT group's base
  std::int64_t vat_bp = 0;
  bool operator==(const LineResult&) const = default;
};

struct VatTotal {
  std::int64_t vat_bp = 0;
  std::int64_t base_ht = 0;
  std::int64_t vat = 0;  // ttc - base_ht
  std::int64_t ttc = 0;
  bool operator==(const VatTotal&) const = default;
};

struct Totals {
  std::vector<LineResult> lines;  // input order
  std::vector<VatTotal> vat;      // ascending rate, one per distinct rate
  std::int64_t ttc = 0;
  std::int64_t ht = 0;
  std::int64_t tva = 0;
  std::int64_t discount = 0;
  bool operator==(const Totals&) const = default;
};

struct MoneyError {
  enum Kind {
    NoLines,        // "a ticket needs at least one line"
    TooManyLines,   // "{count} lines exceed the maximum of 90"
    Quantity,       // "line {line}: quantity {value} out of range"
    UnitPrice,      // "line {line}: unit price {value} out of range"
    VatRate,        // "line {line}: VAT rate {value} out of range"
    LineDiscount,   // "line {line}: discount {value} out of range"
    OrderDiscount,  // "order discount {value} out of range"
  };
  Kind kind;
  std::size_t line = 0;    // 0-based input position (line cases)
  std::int64_t value = 0;  // offending value; the line count for TooManyLines

  std::string message() const;
  bool operator==(const MoneyError&) const = default;
};

inline std::string to_string(const MoneyError& e) { return e.message(); }

// Every amount of a ticket, or the first refusal met.
std::expected<Totals, MoneyError> compute(std::span<const LineInput> lines, Discount order_discount);

// Splits total over non-negative weights by largest remainder (ties to the
// lower index); parts carry the sign of total. All weights 0: the whole total
// goes to the first part.
std::vector<std::int64_t> largest_remainder(std::int64_t total, std::span<const std::int64_t> weights);

}  // namespace fiscal_core::money
