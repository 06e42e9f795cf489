// Coupons recorded with the journal: each sale and credit note of an onboarded
// till is numbered, built, signed and stored as PENDING inside its commit, and
// the receipt carries the coupon's view (QR text, verification number).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <fiscal_core/sig.hpp>

#include "base/error.hpp"
#include "atk/coupon.hpp"
#include "journal/atk_tables.hpp"

namespace marlune::journal::store {
class FiscalStore;
}

namespace marlune::journal {

// Coupon ids are till number x 10^10 + n.
inline constexpr std::uint64_t kMaxTillNumber = 900'000;
inline constexpr std::uint64_t kMaxCouponNumber = 9'999'999'999;
inline const Error kExhausted{Code::Atk, "coupon numbers exhausted for this till"};

// The original coupon of a return or cancellation.
struct AtkReference {
  std::uint64_t coupon_id = 0;
  std::uint64_t daily_no = 0;
  std::string ts;

  nlohmann::ordered_json to_json() const;  // couponId, dailyNo, ts
  bool operator==(const AtkReference&) const = default;
};

// A coupon as the front end sees it.
struct AtkReceipt {
  std::uint64_t seq = 0;
  std::uint64_t coupon_id = 0;
  std::string kind;
  std::string verification_no;
  std::uint64_t daily_no = 0;
  std::string ts;
  std::int64_t total = 0;
  std::string sef_id;  // from the settings in force when the view is made
  std::string qr;
  std::vector<std::string> qr_modules;
  std::string status;
  bool offline = true;  // true unless SENT
  std::optional<std::string> transaction_id;
  std::optional<std::string> error;
  std::uint64_t attempts = 0;
  std::optional<std::string> sent_ts;
  std::optional<AtkReference> reference;

  // The seventeen keys in their fixed order; missing values as null.
  nlohmann::ordered_json to_json() const;
  bool operator==(const AtkReceipt&) const = default;
};

// "{branchId}-{businessId}-{posId}".
std::string sef_id(const atk::coupon::Config& config);

// The entry's coupon: the stored one when there is one, else a new PENDING
// coupon; none when the till is not onboarded or the entry is not reported
// (at or before atk.fromSeq, neither SALE nor REFUND, a refund of a sale
// without coupon). Nothing is stored when it fails. The caller holds the
// store-map lock from here to the insert, which keeps the numbering unique.
Result<std::optional<AtkReceipt>> record(store::FiscalStore& store, const fiscal_core::sig::TillKey& key,
                                         std::uint64_t seq, bool cancel);

// record() for a commit that must stand whatever happens to its coupon:
// without a key none at once; a failure is logged and written to the link's
// log as COUPON_ERROR, and answers none.
std::optional<AtkReceipt> record_after_commit(store::FiscalStore& store,
                                              const std::optional<fiscal_core::sig::TillKey>& atk_key,
                                              std::uint64_t seq, bool cancel);

// The view of a stored coupon under `config`.
Result<AtkReceipt> receipt_from(const store::FiscalStore& store, const atk::coupon::Config& config,
                                const coupons::CouponRow& row);

// The stored coupon of journal entry `seq` of an onboarded till, or none.
Result<std::optional<AtkReceipt>> stored_coupon(const store::FiscalStore& store, std::uint64_t seq);

// A meta value as an unsigned number: missing or not one ("+" allowed, digits
// only, at most 2^64 - 1) is 0.
Result<std::uint64_t> meta_seq(const store::FiscalStore& store, std::string_view key);

// An unsigned decimal text as stored in meta: optional "+", digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The stored settings (meta atk.config); none when the till is not onboarded.
// Errors: the database's text, or "ATK settings: " and the reader's text.
Result<std::optional<atk::coupon::Config>> load_config(const store::FiscalStore& store);

}  // namespace marlune::journal
