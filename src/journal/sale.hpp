// Sale quotes and commits: the counter's totals, the checks of a draft, the
// SALE journal entry and the committed receipt rebuilt from it.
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

namespace marlune::journal::sale {

struct QuoteLine {
  std::int64_t gross = 0, discount = 0, ttc = 0, ht = 0, vat_bp = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const QuoteLine&) const = default;
};

struct QuoteVat {
  std::int64_t vat_bp = 0, base_ht = 0, vat = 0, ttc = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const QuoteVat&) const = default;
};

struct Quote {
  std::vector<QuoteLine> lines;
  std::vector<QuoteVat> vat;
  std::int64_t ttc = 0, ht = 0, tva = 0, discount = 0;
  nlohmann::ordered_json to_json() const;
  bool operator==(const Quote&) const = default;
};

struct CommittedReceipt {
  std::uint64_t seq = 0;
  std::string ticket_no;
  std::uint64_t till_number = 0;
  std::string ts;
  std::string business_date;
  Quote quote;
  std::vector<Payment> payments;
  std::int64_t change = 0;
  std::int64_t rounding = 0;
  std::string hash;  // 64 lowercase hex digits
  bool duplicate = false;
  std::optional<AtkReceipt> atk;

  nlohmann::ordered_json to_json() const;
};

// What the checks of a draft leave for the journal entry.
struct Checked {
  fiscal_core::money::Totals totals;
  std::int64_t change = 0;
};

// "07-000345": till number to at least 2 digits, document number to at least 6.
std::string ticket_no(std::uint64_t till_number, std::uint64_t doc_no);

// The draft's branch id when it is a usable one, else none.
std::optional<std::string> branch_id(const SaleDraft& draft);

fiscal_core::money::Discount to_money(const DraftDiscount& d);
std::vector<fiscal_core::money::LineInput> line_inputs(const SaleDraft& draft);

// {vr, base, tva, ttc}: one VAT row of a stored payload.
nlohmann::json vat_row(const fiscal_core::money::VatTotal& v);

// The counter's totals; no checks of its own beyond the arithmetic's.
Result<Quote> quote(const SaleDraft& draft);

// Every check of a new sale, in order; the totals and the change.
Result<Checked> validate(const SaleDraft& draft);

// The whole SALE payload (envelope and body).
nlohmann::json payload(const SaleDraft& draft, const Checked& checked, std::string_view till_id,
                       std::uint64_t till_number, std::string_view app_version, std::string_view business_date,
                       std::uint64_t seq, std::uint64_t doc_no, std::string_view ts);

// Rebuilds a committed receipt from a stored payload; fails only on text
// that is not JSON. `atk` is left empty.
Result<CommittedReceipt> receipt_from_payload(std::string_view payload, std::uint64_t seq, const store::Hash& hash,
                                              bool duplicate);

// The checks and the append of a new SALE entry, inside the caller's open
// write transaction (the replay look-up has run in it and found nothing).
Result<CommittedReceipt> commit_new(store::FiscalStore& store, const fiscal_core::sig::TillKey& key,
                                    std::string_view till_id, std::uint64_t till_number, std::string_view app_version,
                                    const SaleDraft& draft);

// VAT rates a till onboarded with the tax authority may sell at.
bool atk_rate(std::int64_t vat_bp);

}  // namespace marlune::journal::sale

namespace marlune::journal {

Result<sale::CommittedReceipt> fiscal_commit_sale(FiscalState& state, std::string_view admin_id,
                                                  const sale::SaleDraft& draft);

}  // namespace marlune::journal
