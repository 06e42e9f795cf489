// Refunds and cancellations, journaled as credit notes that point to a sale.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <fiscal_core/money.hpp>
#include <fiscal_core/sig.hpp>

#include "base/error.hpp"
#include "journal/coupon_record.hpp"
#include "journal/atk_status.hpp"
#include "journal/drafts.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/store.hpp"

namespace marlune::journal::refund {

// What one line of a sale sold and what credit notes already gave back.
struct RefundableLine {
  std::uint64_t index = 0;
  std::string label;
  std::string product_id;
  std::int64_t quantity_milli = 0;
  std::int64_t refunded_milli = 0;
  std::int64_t unit_price = 0;
  std::int64_t ttc = 0;
  std::int64_t vat_bp = 0;

  nlohmann::ordered_json to_json() const;
};

struct CreditNoteLine {
  std::uint64_t index = 0;
  std::uint64_t original_index = 0;
  std::string label;
  std::string product_id;
  std::int64_t quantity_milli = 0;
  std::int64_t ttc = 0;
  std::int64_t ht = 0;
  std::int64_t vat_bp = 0;

  nlohmann::ordered_json to_json() const;
};

struct CreditNoteVat {
  std::int64_t vat_bp = 0;
  std::int64_t base_ht = 0;
  std::int64_t vat = 0;

  nlohmann::ordered_json to_json() const;
};

struct CreditNote {
  std::uint64_t seq = 0;
  std::string number;
  std::string original_ticket_no;
  std::uint64_t original_seq = 0;
  std::string ts;
  std::vector<CreditNoteLine> lines;
  std::vector<CreditNoteVat> vat;
  std::int64_t total = 0;
  std::int64_t ht = 0;
  std::int64_t tva = 0;
  std::vector<sale::Payment> payments;
  std::int64_t rounding = 0;
  std::string reason;
  std::optional<std::string> customer;
  bool duplicate = false;
  std::optional<AtkReceipt> atk;

  nlohmann::ordered_json to_json() const;
};

// One refunded line: the sale line's index, the quantity and the amount.
struct PlanEntry {
  std::uint64_t index = 0;
  std::int64_t quantity_milli = 0;
  std::int64_t amount = 0;
};

struct OriginalSale {
  nlohmann::json payload;
  std::string hash;  // 64 lowercase hex digits
};

Result<OriginalSale> original_sale(const store::FiscalStore& store, std::uint64_t seq);
Result<std::vector<std::int64_t>> refunded_quantities(const store::FiscalStore& store, std::uint64_t seq,
                                                      std::size_t n);
Result<std::vector<RefundableLine>> refundable(const store::FiscalStore& store, std::uint64_t seq);

// The share of a line's amount t (quantity q) that refunding k more units,
// after d already refunded, gives back: R(d + k) - R(d), R(x) = x t / q
// rounded half away from zero.
std::int64_t prorate(std::int64_t t, std::int64_t q, std::int64_t d, std::int64_t k);

// The ticket arithmetic over the plan: one unit per entry at its amount, no
// discount. Amounts above the sale arithmetic's unit-price limit are allowed
// (a sold line may exceed it through its quantity).
std::expected<fiscal_core::money::Totals, fiscal_core::money::MoneyError> plan_totals(
    const std::vector<PlanEntry>& plan, const std::vector<std::int64_t>& rates);

CreditNote credit_note_from(std::uint64_t seq, const nlohmann::json& payload, bool replay);

// The checks and the append of a new REFUND entry, inside the caller's open
// write transaction (the replay look-up has run in it and found nothing).
Result<CreditNote> commit_new(store::FiscalStore& store, const fiscal_core::sig::TillKey& key, std::string_view till_id,
                              std::uint64_t till_number, std::string_view app_version, const RefundDraft& draft);

}  // namespace marlune::journal::refund

namespace marlune::journal {

Result<std::vector<refund::RefundableLine>> fiscal_refundable(FiscalState& state, std::string_view admin_id,
                                                              std::uint64_t seq);

Result<refund::CreditNote> fiscal_commit_refund(FiscalState& state, std::string_view admin_id,
                                                const refund::RefundDraft& draft);

}  // namespace marlune::journal
