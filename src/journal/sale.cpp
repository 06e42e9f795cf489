/*
 * Turns a sale draft into a signed SALE entry of the journal and turns stored entries back into
 * receipts. One money calculation serves both the quote and the check before a commit, so the
 * total on the screen can be compared exactly with the one to be journaled. A commit validates the
 * draft, builds the payload inside the append, where the entry's numbers are known, and reads the
 * receipt from the stored row. A replayed sale takes the same reading path, so the payload keys
 * and the code that reads them must change together.
 */
#include "journal/sale.hpp"
#include "journal/document_commit.hpp"

#include <fmt/format.h>

#include "atk/coupon.hpp"
#include "journal/payload_fields.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"

namespace marlune::journal::sale {

using nlohmann::json;
using nlohmann::ordered_json;
namespace money = fiscal_core::money;

namespace {

// The error texts in validate spell out 90 and 72 themselves, so a changed limit needs a changed
// text.
constexpr std::size_t kMaxLines = 90;
constexpr std::size_t kMaxLabelChars = 72;
constexpr std::size_t kMaxCustomerChars = 72;
constexpr std::size_t kMaxBranchBytes = 64;

// A short code kept in the payload: 1 to 4 of A-Z and 0-9.
bool short_code(std::string_view s) {
  // An unfit code does not refuse the sale, payload just leaves it out. Lower-case letters are
  // unfit: "KG" is kept and "kg" is dropped.
  if (s.empty() || s.size() > 4) return false;
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool valid_method(std::string_view m) { return m == "CASH" || m == "CARD" || m == "CREDIT"; }

using lenient::parse;

}  // namespace

// These key names differ from the short ones in the journal: vatBp here is vr in a payload, and
// discount is disc.
ordered_json QuoteLine::to_json() const {
  ordered_json j;
  j["gross"] = gross;
  j["discount"] = discount;
  j["ttc"] = ttc;
  j["ht"] = ht;
  j["vatBp"] = vat_bp;
  return j;
}

ordered_json QuoteVat::to_json() const {
  ordered_json j;
  j["vatBp"] = vat_bp;
  j["baseHt"] = base_ht;
  j["vat"] = vat;
  j["ttc"] = ttc;
  return j;
}

ordered_json Quote::to_json() const {
  ordered_json j;
  j["lines"] = ordered_json::array();
  for (const auto& l : lines) j["lines"].push_back(l.to_json());
  j["vat"] = ordered_json::array();
  for (const auto& v : vat) j["vat"].push_back(v.to_json());
  j["ttc"] = ttc;
  j["ht"] = ht;
  j["tva"] = tva;
  j["discount"] = discount;
  return j;
}

ordered_json CommittedReceipt::to_json() const {
  ordered_json j;
  j["seq"] = seq;
  j["ticketNo"] = ticket_no;
  j["tillNumber"] = till_number;
  j["ts"] = ts;
  j["businessDate"] = business_date;
  j["quote"] = quote.to_json();
  j["payments"] = ordered_json::array();
  for (const auto& p : payments) j["payments"].push_back(p.to_json());
  j["change"] = change;
  j["rounding"] = rounding;
  j["hash"] = hash;
  j["duplicate"] = duplicate;
  // The key stays present without an ATK receipt, with null as its value.
  j["atk"] = atk ? atk->to_json() : ordered_json(nullptr);
  return j;
}

// The widths are minimums, not limits: till 3 with document 42 gives 03-000042, while document
// 1234567 keeps its seven digits.
std::string ticket_no(std::uint64_t till_number, std::uint64_t doc_no) {
  return fmt::format("{:02}-{:06}", till_number, doc_no);
}

// An id that does not fit yields nothing instead of an error, and the payload then has no br key.
// Since only ASCII characters pass, the limit of 64 bytes is also one of 64 characters.
std::optional<std::string> branch_id(const SaleDraft& draft) {
  if (!draft.branch_id) return std::nullopt;
  std::string_view id = marlune::base::trim(*draft.branch_id);
  if (id.empty() || id.size() > kMaxBranchBytes || id == "no-branch") return std::nullopt;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(id);
}

money::Discount to_money(const DraftDiscount& d) {
  switch (d.kind) {
    case DraftDiscount::Kind::Percent:
      return money::Discount::percent(d.value);
    case DraftDiscount::Kind::Amount:
      return money::Discount::amount(d.value);
    case DraftDiscount::Kind::None:
      break;
  }
  return money::Discount::none();
}

// Keeps the order of the draft, because payload later pairs draft line i with computed line i.
std::vector<money::LineInput> line_inputs(const SaleDraft& draft) {
  std::vector<money::LineInput> out;
  out.reserve(draft.lines.size());
  for (const auto& l : draft.lines) out.push_back({l.quantity_milli, l.unit_price, to_money(l.discount), l.vat_bp});
  return out;
}

json vat_row(const money::VatTotal& v) {
  return json{{"vr", v.vat_bp}, {"base", v.base_ht}, {"tva", v.vat}, {"ttc", v.ttc}};
}

namespace {

// Lines and VAT rows are filled by position, so reordering the members of QuoteLine or QuoteVat
// would put amounts into the wrong fields.
Quote quote_of(const money::Totals& t) {
  Quote q;
  for (const auto& l : t.lines) q.lines.push_back({l.gross, l.discount, l.ttc, l.ht, l.vat_bp});
  for (const auto& v : t.vat) q.vat.push_back({v.vat_bp, v.base_ht, v.vat, v.ttc});
  q.ttc = t.ttc;
  q.ht = t.ht;
  q.tva = t.tva;
  q.discount = t.discount;
  return q;
}

}  // namespace

// Only prices the draft. Labels, payments and the client reference are not looked at, so a ticket
// still being entered can be quoted.
Result<Quote> quote(const SaleDraft& draft) {
  auto inputs = line_inputs(draft);
  auto totals = money::compute(inputs, to_money(draft.order_discount));
  if (!totals) return std::unexpected(Error(Code::Validation, totals.error().message()));
  return quote_of(*totals);
}

// Stops at the first check that fails. The totals go back with the result, so payload writes the
// very amounts that were checked and does not compute them again.
Result<Checked> validate(const SaleDraft& draft) {
  if (draft.lines.empty() || draft.lines.size() > kMaxLines)
    return std::unexpected(Error(Code::Validation, "a ticket needs 1–90 lines"));
  auto inputs = line_inputs(draft);
  auto totals = money::compute(inputs, to_money(draft.order_discount));
  if (!totals) return std::unexpected(Error(Code::Validation, totals.error().message()));
  if (marlune::base::trim(draft.client_ref).empty())
    return std::unexpected(Error(Code::Validation, "missing client reference"));
  for (std::size_t i = 0; i < draft.lines.size(); ++i) {
    const auto& label = draft.lines[i].label;
    // The length is counted in characters and before trimming. The payload stores the trimmed
    // label, which can only be as long or shorter.
    if (marlune::base::trim(label).empty() || marlune::base::char_count(label) > kMaxLabelChars)
      return std::unexpected(Error(Code::Validation, fmt::format("line {} label must be 1–72 characters", i)));
  }
  const std::int64_t total = totals->ttc;
  // A difference from the displayed total has its own error code, apart from the validation
  // errors, and the sale is not journaled.
  if (total != draft.expected_total)
    return std::unexpected(
        Error{Code::TotalMismatch, fmt::format("computed {} but the screen showed {}", total, draft.expected_total)});
  // A total of zero may go without payments: sum stays 0 and matches the amount due.
  if (draft.payments.empty() && total > 0) return std::unexpected(Error(Code::Validation, "no payment"));

  // Sums are checked: an amount that would overflow them is refused as an
  // invalid payment (no such sale could be stored anyway).
  std::int64_t sum = 0;
  std::int64_t cash = 0;
  for (const auto& p : draft.payments) {
    // The chain of conditions also does the adding: sum grows by each accepted payment, cash only
    // by the CASH ones. Payments of 500 in cash and 300 by card leave sum at 800 and cash at 500.
    const bool ok = valid_method(p.method) && p.amount >= 1 && !__builtin_add_overflow(sum, p.amount, &sum) &&
                    (p.method != "CASH" || !__builtin_add_overflow(cash, p.amount, &cash));
    if (!ok) return std::unexpected(Error(Code::Validation, fmt::format("invalid payment {} {}", p.method, p.amount)));
  }
  const std::int64_t r = draft.rounding;
  if (r != 0) {
    // The cash part must be the cash due before rounding (C - r) brought
    // to the nearest 5 cents, remainders 1-2 down and 3-4 up.
    const __int128 c = cash;
    // Cash of 1005 with r = 2 stands for 1003 before rounding: (1005 - 2 + 2) / 5 is 201, times 5
    // is 1005, so it passes. Cash of 1003 with r = 1 gives 1004 / 5 = 200, hence 1000, and is
    // refused. The 128-bit type keeps the sum from overflowing for very large amounts.
    const bool ok = cash > 0 && r >= -2 && r <= 2 && c == 5 * ((c - r + 2) / 5);
    if (!ok)
      return std::unexpected(Error(Code::Validation, fmt::format("{} is not the 5-cent rounding of the cash part", r)));
  }
  std::int64_t due = 0;
  // Rounding changes what is paid, not the ticket total. A total of 1503 paid with 500 by card and
  // 1005 in cash has r = 2, so 1505 is due and equals the sum.
  if (__builtin_add_overflow(total, r, &due) || sum != due)
    return std::unexpected(Error(
        Code::Validation, fmt::format("payments {} don't match the total {}", sum, static_cast<long long>(total) + r)));
  for (const auto& p : draft.payments) {
    if (p.method != "CREDIT") continue;
    // A missing name counts as 0 characters, and so does one made of spaces. The name belongs to
    // the whole ticket, so one look at the first CREDIT payment is enough and the loop then ends.
    const std::size_t n =
        draft.customer_name ? marlune::base::char_count(marlune::base::trim(*draft.customer_name)) : 0;
    if (n < 1 || n > kMaxCustomerChars)
      return std::unexpected(Error(Code::Validation, "a credit sale needs the customer's name"));
    break;
  }
  std::int64_t change = 0;
  if (draft.cash_given) {
    // The cash part already includes the rounding: 2000 given for 1005 leaves 995 in change.
    // Without cash_given the change stays 0.
    if (*draft.cash_given < cash)
      return std::unexpected(
          Error(Code::Validation, fmt::format("cash given {} is less than the cash due {}", *draft.cash_given, cash)));
    change = *draft.cash_given - cash;
  }
  return Checked{std::move(*totals), change};
}

// Runs inside the append, which supplies seq, doc_no and ts. Optional facts are left out when
// absent, not written as null. Entries already in a journal use these key names, so a renamed key
// would no longer be found in them.
json payload(const SaleDraft& draft, const Checked& checked, std::string_view till_id, std::uint64_t till_number,
             std::string_view app_version, std::string_view business_date, std::uint64_t seq, std::uint64_t doc_no,
             std::string_view ts) {
  json p = store::envelope({.kind = "SALE",
                            .doc_type = "TICKET",
                            .till_id = till_id,
                            .till_no = till_number,
                            .seq = seq,
                            .doc_no = doc_no,
                            .ts = ts,
                            .business_date = business_date,
                            .app_version = app_version});
  const auto& t = checked.totals;
  json lines = json::array();
  for (std::size_t i = 0; i < draft.lines.size() && i < t.lines.size(); ++i) {
    const auto& d = draft.lines[i];
    const auto& r = t.lines[i];
    // The line's place in the draft, counted from 0.
    json l = {{"i", static_cast<std::uint64_t>(i)},
              {"pid", d.product_id},
              {"lbl", std::string(marlune::base::trim(d.label))},
              {"q", d.quantity_milli},
              {"pu", d.unit_price},
              {"gross", r.gross},
              {"disc", r.discount},
              {"ttc", r.ttc},
              {"ht", r.ht},
              {"vr", r.vat_bp}};
    if (d.category_id && !d.category_id->empty()) l["cat"] = *d.category_id;
    if (d.product_item && !d.product_item->empty()) l["item"] = *d.product_item;
    if (d.unit && short_code(*d.unit)) l["u"] = *d.unit;
    if (d.item_type && short_code(*d.item_type)) l["ty"] = *d.item_type;
    lines.push_back(std::move(l));
  }
  p["lines"] = std::move(lines);
  json vat = json::array();
  for (const auto& v : t.vat) vat.push_back(vat_row(v));
  p["vat"] = std::move(vat);
  p["tot"] = {{"ttc", t.ttc},
              {"ht", t.ht},
              {"tva", t.tva},
              {"disc", t.discount},
              {"n", static_cast<std::uint64_t>(draft.lines.size())}};
  json pay = json::array();
  for (const auto& py : draft.payments) pay.push_back({{"m", py.method}, {"a", py.amount}});
  p["pay"] = std::move(pay);
  // Both keys appear only when used. receipt_from_payload reads them without testing for them
  // first, so its readers have to accept a missing key.
  if (draft.cash_given) p["cash"] = {{"given", *draft.cash_given}, {"change", checked.change}};
  if (draft.rounding != 0) p["rnd"] = draft.rounding;
  if (auto br = branch_id(draft)) p["br"] = *br;
  json cust = json::object();
  if (draft.customer_id) {
    auto id = marlune::base::trim(*draft.customer_id);
    if (!id.empty()) cust["id"] = std::string(id);
  }
  if (draft.customer_name) {
    auto n = marlune::base::trim(*draft.customer_name);
    if (!n.empty()) cust["n"] = std::string(n);
  }
  // Attached only if an id or a name was left after trimming, so a blank customer does not leave
  // an empty object in the entry.
  if (!cust.empty()) p["cust"] = std::move(cust);
  if (draft.op) p["op"] = {{"id", draft.op->id}, {"n", draft.op->name}};
  if (draft.approver) {
    auto a = marlune::base::trim(*draft.approver);
    if (!a.empty()) p["appr"] = {{"n", std::string(a)}};
  }
  return p;
}

// Serves new and replayed rows alike. The sequence number and hash come from the row, the rest
// from its payload, and atk is left unset here.
Result<CommittedReceipt> receipt_from_payload(std::string_view text, std::uint64_t seq, const store::Hash& hash,
                                              bool duplicate) {
  auto parsed = parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& p = *parsed;
  namespace L = journal::lenient;
  CommittedReceipt r;
  r.seq = seq;
  r.till_number = L::u64(p, "tno");
  // Rebuilt from the stored till and document numbers, so a new format in ticket_no would also
  // change the numbers shown for earlier sales.
  r.ticket_no = ticket_no(r.till_number, L::u64(p, "dn"));
  r.ts = L::text(p, "ts");
  r.business_date = L::text(p, "bd");
  for (const auto& l : L::array(p, "lines"))
    r.quote.lines.push_back(
        {L::i64(l, "gross"), L::i64(l, "disc"), L::i64(l, "ttc"), L::i64(l, "ht"), L::i64(l, "vr")});
  for (const auto& v : L::array(p, "vat"))
    r.quote.vat.push_back({L::i64(v, "vr"), L::i64(v, "base"), L::i64(v, "tva"), L::i64(v, "ttc")});
  const json& tot = L::object(p, "tot");
  r.quote.ttc = L::i64(tot, "ttc");
  r.quote.ht = L::i64(tot, "ht");
  r.quote.tva = L::i64(tot, "tva");
  r.quote.discount = L::i64(tot, "disc");
  for (const auto& py : L::array(p, "pay")) r.payments.push_back({L::text(py, "m"), L::i64(py, "a")});
  r.change = L::i64(L::object(p, "cash"), "change");
  r.rounding = L::i64(p, "rnd");
  r.hash = marlune::base::to_hex(hash);
  r.duplicate = duplicate;
  return r;
}

Result<CommittedReceipt> commit_new(store::FiscalStore& store, const fiscal_core::sig::TillKey& key,
                                    std::string_view till_id, std::uint64_t till_number, std::string_view app_version,
                                    const SaleDraft& draft) {
  // Validation comes before the append, so a refused draft takes up no sequence or document
  // number.
  auto checked = validate(draft);
  if (!checked) return std::unexpected(checked.error());
  const std::string bd = marlune::base::business_date();
  auto row = store.append_signed_nested(key, "SALE", "TICKET", draft.client_ref, marlune::base::utc_now(),
                                        [&](std::uint64_t seq, std::uint64_t doc_no, const std::string& ts) {
                                          return payload(draft, *checked, till_id, till_number, app_version, bd, seq,
                                                         doc_no, ts);
                                        });
  if (!row) return std::unexpected(row.error());
  // Read from the stored row and not from the draft, so the first answer and a later replay are
  // made the same way and differ in the duplicate flag.
  return receipt_from_payload(row->payload, row->seq, row->hash, false);
}

// Rates are in hundredths of a percent: 800 is 8 % and 1800 is 18 %.
bool atk_rate(std::int64_t vat_bp) { return vat_bp == 0 || vat_bp == 800 || vat_bp == 1800; }

}  // namespace marlune::journal::sale

namespace marlune::journal {

// Gives commit_document the parts that are special to a sale: how a stored entry becomes a receipt
// marked as duplicate, the check of the VAT rates, and the commit of a new entry. The client
// reference goes along to recognise a repeated request.
Result<sale::CommittedReceipt> fiscal_commit_sale(FiscalState& state, std::string_view admin_id,
                                                  const sale::SaleDraft& draft) {
  return commit_document<sale::CommittedReceipt>(
      state, admin_id, "SALE", draft.client_ref, false,
      [](const ReplayedEntry& e) { return sale::receipt_from_payload(e.row.payload, e.row.seq, e.row.hash, true); },
      [&]() -> Result<void> {
        // The first line with an unsupported rate ends the check and is named in the error, where
        // a rate of 850 is shown as 8.5 %. A quote does not apply this check.
        for (const auto& line : draft.lines) {
          if (sale::atk_rate(line.vat_bp)) continue;
          return std::unexpected(
              Error{Code::AtkTaxRate,
                    fmt::format("{} has a VAT rate of {} %, which ATK has no tax group for",
                                marlune::base::trim(line.label), static_cast<double>(line.vat_bp) / 100.0)});
        }
        return {};
      },
      [&](store::FiscalStore& store, const fiscal_core::sig::TillKey& key, const TillIdentity& who) {
        // The till id and number come from the identity handed to the callback, not from the
        // draft.
        return sale::commit_new(store, key, who.till_id, who.till_number, state.app_version(), draft);
      });
}

}  // namespace marlune::journal
