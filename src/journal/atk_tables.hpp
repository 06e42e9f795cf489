// Rows of the tax-authority tables of a business's fiscal database: the coupon
// outbox (atk_coupons) and the link's event log (atk_log). FiscalStore's atk_
// operations read and write them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marlune::sqlite {
class Statement;
}

namespace marlune::journal::coupons {

inline constexpr std::string_view kPending = "PENDING";
inline constexpr std::string_view kSent = "SENT";
inline constexpr std::string_view kRejected = "REJECTED";
inline constexpr std::string_view kDropped = "DROPPED";

// One atk_coupons row, in table order.
struct CouponRow {
  std::uint64_t n = 0;
  std::uint64_t seq = 0;
  std::uint64_t coupon_id = 0;
  std::string kind;  // "SALE", "RETURN", "CANCEL"
  std::optional<std::uint64_t> ref_coupon_id;
  std::string verification_no;
  std::string business_date;
  std::uint64_t daily_no = 0;
  std::string ts;
  std::int64_t total = 0;
  std::string env;
  std::string details;
  std::string signature;
  std::string qr;
  std::string status = std::string(kPending);
  std::optional<std::string> transaction_id;
  std::optional<std::string> error;
  std::uint64_t attempts = 0;
  std::optional<std::string> sent_ts;

  bool operator==(const CouponRow&) const = default;
};

// One atk_log row as the log command answers it.
struct LogRow {
  std::string ts;
  std::string event;
  std::optional<std::uint64_t> coupon_id;
  std::optional<std::int64_t> total;
  std::optional<std::string> detail;

  // ts, event, couponId, total, detail; missing values as null.
  nlohmann::ordered_json to_json() const;
  bool operator==(const LogRow&) const = default;
};

// The columns a single coupon can be looked up by. Only these reach the
// query text, as fixed literals.
enum class Column { Seq, CouponId };

// The 19 columns of a result row selected in table order; a NULL in a required
// column or a negative unsigned value fails with the conversion error.
Result<CouponRow> coupon(const marlune::sqlite::Statement& row);

}  // namespace marlune::journal::coupons
