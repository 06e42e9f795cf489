// Receipt history, receipt details, re-prints and journal totals, all rebuilt
// from the stored payloads.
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
#include "journal/coupon_record.hpp"
#include "journal/atk_status.hpp"
#include "journal/drafts.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/store.hpp"

namespace marlune::journal::receipts {

// Applied by fiscal_list_receipts; receipts::list takes its limit as given.
inline constexpr std::uint32_t kMaxPage = 100;

// One row of the history, also the head of a ReceiptDetail. summary() fills it from a sale's
// payload and a separately counted number of re-prints.
struct ReceiptSummary {
  std::uint64_t seq = 0;
  std::string ticket_no;
  std::string ts;
  std::string business_date;
  std::int64_t total = 0;
  // How many lines the ticket has, not how many units were sold.
  std::uint64_t lines = 0;
  // None when the name is missing, not a text or empty.
  std::optional<std::string> op;
  std::optional<std::string> customer;
  std::uint64_t duplicates = 0;

  nlohmann::ordered_json to_json() const;
};

struct ReceiptLine {
  std::string label;
  // quantity_milli is in thousandths, so 1500 is one and a half units; vat_bp is in hundredths of
  // a percent, so 2000 is 20%.
  std::int64_t quantity_milli = 0, unit_price = 0, discount = 0, ttc = 0, vat_bp = 0;
  nlohmann::ordered_json to_json() const;
};

// Used for one receipt and for a whole period. In JournalTotals refunds are subtracted, so a rate
// with more refunded than sold has negative amounts.
struct ReceiptVat {
  std::int64_t vat_bp = 0, base_ht = 0, vat = 0;
  nlohmann::ordered_json to_json() const;
};

struct ReceiptDetail {
  ReceiptSummary summary;
  std::vector<ReceiptLine> items;
  std::vector<ReceiptVat> vat;
  std::int64_t ht = 0, tva = 0, discount = 0;
  std::vector<sale::Payment> payments;
  // None when the sale recorded no amount, which differs from 0.
  std::optional<std::int64_t> cash_given;
  std::int64_t change = 0;
  std::int64_t rounding = 0;
  // Not part of the payload: detail() leaves it empty and the fiscal_ functions look it up.
  std::optional<AtkReceipt> atk;

  nlohmann::ordered_json to_json() const;
};

struct Duplicate {
  ReceiptDetail receipt;
  // duplicate_no counts the re-prints of this sale from 1, while doc_no is the number of the
  // re-print's own document.
  std::uint64_t duplicate_no = 0;
  std::uint64_t doc_no = 0;

  nlohmann::ordered_json to_json() const;
};

// The sales and refund totals are kept apart and discount covers sales alone; the payment methods,
// rounding and VAT already have refunds taken off.
struct JournalTotals {
  std::uint64_t sales = 0, refunds = 0;
  std::int64_t sales_total = 0, refunded_total = 0, net_total = 0, discount = 0;
  std::int64_t cash = 0, card = 0, credit = 0, rounding = 0;
  std::vector<ReceiptVat> vat;

  nlohmann::ordered_json to_json() const;
};

Result<nlohmann::json> sale_payload(const store::FiscalStore& store, std::uint64_t seq);
ReceiptSummary summary(std::uint64_t seq, const nlohmann::json& payload, std::uint64_t duplicates);
ReceiptDetail detail(std::uint64_t seq, const nlohmann::json& payload, std::uint64_t duplicates);
Result<ReceiptDetail> get(const store::FiscalStore& store, std::uint64_t seq);
Result<std::vector<ReceiptSummary>> list(const store::FiscalStore& store, std::uint64_t before, std::uint32_t limit);
// Opens and commits its own write transaction.
Result<Duplicate> record_duplicate(store::FiscalStore& store, const fiscal_core::sig::TillKey& key,
                                   std::string_view till_id, std::uint64_t till_number, std::string_view app_version,
                                   std::uint64_t seq);
Result<JournalTotals> totals_since(const store::FiscalStore& store, std::string_view from_ts);

}  // namespace marlune::journal::receipts

namespace marlune::journal {

Result<std::vector<receipts::ReceiptSummary>> fiscal_list_receipts(FiscalState& state, std::string_view admin_id,
                                                                   std::uint32_t limit,
                                                                   std::optional<std::uint64_t> before_seq);
Result<receipts::ReceiptDetail> fiscal_get_receipt(FiscalState& state, std::string_view admin_id, std::uint64_t seq);
Result<receipts::Duplicate> fiscal_record_duplicate(FiscalState& state, std::string_view admin_id, std::uint64_t seq);
Result<receipts::JournalTotals> fiscal_totals(FiscalState& state, std::string_view admin_id, std::string_view from_ts);

// A list of records as a JSON array, each by its own writer.
template <class T>
nlohmann::ordered_json to_json_array(const std::vector<T>& items) {
  // Starts as an array, so an empty list is written as [] and not as null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(item.to_json());
  return out;
}

}  // namespace marlune::journal
