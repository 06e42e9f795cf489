/*
 * Rebuilds receipts and period totals from the JSON payloads in the journal and journals re-prints
 * as entries of their own. The functions in the receipts namespace work on an open store: payloads
 * are parsed, read leniently and turned into plain records that write themselves as JSON. The
 * fiscal_ functions wrap them for one admin id, running them inside with_store and adding the
 * coupon afterwards, outside it. How often a sale was re-printed is not stored with the sale; it
 * is counted from the DUPLICATA entries that refer to it.
 */
#include "journal/receipts.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "journal/payload_fields.hpp"
#include "journal/sale.hpp"
#include "base/bytes.hpp"
#include "base/time_text.hpp"

namespace marlune::journal::receipts {

using nlohmann::json;
using nlohmann::ordered_json;
namespace L = journal::lenient;

namespace {

using lenient::parse;

// Writes an explicit null for a missing text, so the key is present in either case.
ordered_json opt_text(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

// The re-prints of one sale, counted in the index without reading them.
Result<std::uint64_t> count_duplicates(const store::FiscalStore& store, std::uint64_t seq) {
  // The range holds this one seq, so the first group is its count; no group at all means the sale
  // was never re-printed.
  auto counts = store.count_referencing("DUPLICATA", seq, seq);
  if (!counts) return std::unexpected(counts.error());
  return counts->empty() ? 0 : counts->front().second;
}

}  // namespace

ordered_json ReceiptSummary::to_json() const {
  ordered_json j;
  j["seq"] = seq;
  j["ticketNo"] = ticket_no;
  j["ts"] = ts;
  j["businessDate"] = business_date;
  j["total"] = total;
  j["lines"] = lines;
  j["operator"] = opt_text(op);
  j["customer"] = opt_text(customer);
  j["duplicates"] = duplicates;
  return j;
}

ordered_json ReceiptLine::to_json() const {
  ordered_json j;
  j["label"] = label;
  j["quantityMilli"] = quantity_milli;
  j["unitPrice"] = unit_price;
  j["discount"] = discount;
  j["ttc"] = ttc;
  j["vatBp"] = vat_bp;
  return j;
}

ordered_json ReceiptVat::to_json() const {
  ordered_json j;
  j["vatBp"] = vat_bp;
  j["baseHt"] = base_ht;
  j["vat"] = vat;
  return j;
}

ordered_json ReceiptDetail::to_json() const {
  // The summary's keys stay at the top level and the rest is added beside them. "lines" is already
  // the summary's line count, which is why the list itself goes under "items".
  ordered_json j = summary.to_json();
  j["items"] = to_json_array(items);
  j["vat"] = to_json_array(vat);
  j["ht"] = ht;
  j["tva"] = tva;
  j["discount"] = discount;
  j["payments"] = to_json_array(payments);
  j["cashGiven"] = cash_given ? ordered_json(*cash_given) : ordered_json(nullptr);
  j["change"] = change;
  j["rounding"] = rounding;
  j["atk"] = atk ? atk->to_json() : ordered_json(nullptr);
  return j;
}

ordered_json Duplicate::to_json() const {
  ordered_json j;
  j["receipt"] = receipt.to_json();
  j["duplicateNo"] = duplicate_no;
  j["docNo"] = doc_no;
  return j;
}

ordered_json JournalTotals::to_json() const {
  ordered_json j;
  j["sales"] = sales;
  j["refunds"] = refunds;
  j["salesTotal"] = sales_total;
  j["refundedTotal"] = refunded_total;
  j["netTotal"] = net_total;
  j["discount"] = discount;
  j["cash"] = cash;
  j["card"] = card;
  j["credit"] = credit;
  j["rounding"] = rounding;
  j["vat"] = to_json_array(vat);
  return j;
}

// An entry of another kind, such as a refund, answers ReceiptNotFound just like a missing one, so
// callers can rely on holding a sale once this succeeds.
Result<json> sale_payload(const store::FiscalStore& store, std::uint64_t seq) {
  auto row = store.entry(seq);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{Code::ReceiptNotFound});
  auto p = parse((*row)->payload);
  if (!p) return std::unexpected(p.error());
  const json* kind = L::field(*p, "k");
  if (!kind || *kind != "SALE") return std::unexpected(Error{Code::ReceiptNotFound});
  return p;
}

// Reads leniently: a missing field becomes 0, an empty text or none, so an old or partial payload
// still yields a row. The re-print count comes from the caller, because the payload doesn't hold
// it.
ReceiptSummary summary(std::uint64_t seq, const json& p, std::uint64_t duplicates) {
  ReceiptSummary s;
  s.seq = seq;
  s.ticket_no = sale::ticket_no(L::u64(p, "tno"), L::u64(p, "dn"));
  s.ts = L::text(p, "ts");
  s.business_date = L::text(p, "bd");
  s.total = L::i64(L::object(p, "tot"), "ttc");
  s.lines = L::array(p, "lines").size();
  s.op = L::nonempty_text(L::object(p, "op"), "n");
  s.customer = L::nonempty_text(L::object(p, "cust"), "n");
  s.duplicates = duplicates;
  return s;
}

ReceiptDetail detail(std::uint64_t seq, const json& p, std::uint64_t duplicates) {
  ReceiptDetail d;
  d.summary = summary(seq, p, duplicates);
  for (const auto& l : L::array(p, "lines"))
    d.items.push_back(
        {L::text(l, "lbl"), L::i64(l, "q"), L::i64(l, "pu"), L::i64(l, "disc"), L::i64(l, "ttc"), L::i64(l, "vr")});
  for (const auto& v : L::array(p, "vat")) d.vat.push_back({L::i64(v, "vr"), L::i64(v, "base"), L::i64(v, "tva")});
  const json& tot = L::object(p, "tot");
  d.ht = L::i64(tot, "ht");
  d.tva = L::i64(tot, "tva");
  d.discount = L::i64(tot, "disc");
  for (const auto& py : L::array(p, "pay")) d.payments.push_back({L::text(py, "m"), L::i64(py, "a")});
  const json& cash = L::object(p, "cash");
  // Read with as_i64 and not i64 so that "not recorded" stays apart from an amount of 0: an empty
  // cash object gives no cash_given but a change of 0.
  d.cash_given = L::as_i64(L::field(cash, "given"));
  d.change = L::i64(cash, "change");
  d.rounding = L::i64(p, "rnd");
  return d;
}

// Leaves the coupon empty; fiscal_get_receipt fills it in.
Result<ReceiptDetail> get(const store::FiscalStore& store, std::uint64_t seq) {
  auto p = sale_payload(store, seq);
  if (!p) return std::unexpected(p.error());
  auto n = count_duplicates(store, seq);
  if (!n) return std::unexpected(n.error());
  return detail(seq, *p, *n);
}

Result<std::vector<ReceiptSummary>> list(const store::FiscalStore& store, std::uint64_t before, std::uint32_t limit) {
  auto rows = store.sales_before(before, limit);
  if (!rows) return std::unexpected(rows.error());
  std::vector<ReceiptSummary> out;
  // Must come before the count below, since back() and front() on an empty page are undefined.
  if (rows->empty()) return out;
  // One grouped count for the whole page: the page's sales lie between its
  // oldest and newest seq (newest first).
  auto counts = store.count_referencing("DUPLICATA", rows->back().first, rows->front().first);
  if (!counts) return std::unexpected(counts.error());
  std::unordered_map<std::uint64_t, std::uint64_t> reprints(counts->begin(), counts->end());
  out.reserve(rows->size());
  for (const auto& [seq, text] : *rows) {
    auto p = parse(text);
    // One unreadable payload fails the whole page, so a sale is never silently missing from the
    // list.
    if (!p) return std::unexpected(p.error());
    auto n = reprints.find(seq);
    // Sales without a re-print have no group in the count, so a missing key reads as 0.
    out.push_back(summary(seq, *p, n == reprints.end() ? 0 : n->second));
  }
  return out;
}

Result<Duplicate> record_duplicate(store::FiscalStore& store, const fiscal_core::sig::TillKey& key,
                                   std::string_view till_id, std::uint64_t till_number, std::string_view app_version,
                                   std::uint64_t seq) {
  // The count and the append under one write lock, so two tills' re-prints
  // of one sale never get the same number.
  auto tx = store.begin_write();
  // Everything from here to commit() belongs to one transaction, and each failure on the way
  // returns without committing.
  if (!tx) return std::unexpected(tx.error());
  auto sale = sale_payload(store, seq);
  if (!sale) return std::unexpected(sale.error());
  auto row = store.entry(seq);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{Code::ReceiptNotFound});
  // The re-print carries the hash of the sale's own entry, which ties it to that exact content and
  // not just to its number.
  const std::string hash = marlune::base::to_hex((*row)->hash);
  auto earlier = count_duplicates(store, seq);
  if (!earlier) return std::unexpected(earlier.error());
  // Numbers run per sale from 1: with two earlier re-prints this one is 3.
  const std::uint64_t number = *earlier + 1;
  const std::string bd = marlune::base::business_date();
  const json* dn = L::field(*sale, "dn");
  // No client reference is given (a refund passes one in this place), so asking twice journals two
  // re-prints. The store hands the callback the sequence number, document number and time, so the
  // payload can't be built before the append.
  auto appended = store.append_signed_nested(
      key, "DUPLICATE", "DUPLICATA", std::nullopt, marlune::base::utc_now(),
      [&](std::uint64_t entry_seq, std::uint64_t doc_no, const std::string& ts) {
        json p = store::envelope({.kind = "DUPLICATE",
                                  .doc_type = "DUPLICATA",
                                  .till_id = till_id,
                                  .till_no = till_number,
                                  .seq = entry_seq,
                                  .doc_no = doc_no,
                                  .ts = ts,
                                  .business_date = bd,
                                  .app_version = app_version});
        // The sale's document number is copied as stored, or null when it has none, so a gap isn't
        // turned into a 0 that looks like a real number.
        p["ref"] = {{"seq", seq}, {"dt", "TICKET"}, {"dn", dn ? *dn : json(nullptr)}, {"h", hash}};
        p["n"] = number;
        return p;
      });
  if (!appended) return std::unexpected(appended.error());
  MARLUNE_TRY(tx->commit());
  auto stored = parse(appended->payload);
  if (!stored) return std::unexpected(stored.error());
  // The receipt is given the new number as its re-print count, so the answer already includes the
  // entry just written.
  return Duplicate{detail(seq, *sale, number), number, L::u64(*stored, "dn")};
}

Result<JournalTotals> totals_since(const store::FiscalStore& store, std::string_view from_ts) {
  auto payloads = store.sales_and_refunds_since(from_ts);
  if (!payloads) return std::unexpected(payloads.error());
  // Sums are exact or refused: a total that leaves the 64-bit range would
  // otherwise wrap into a plausible-looking figure.
  bool overflow = false;
  // Adds sign times v and remembers any overflow. The builtins store a wrapped result when they
  // overflow, so the sums mean nothing until the flag has been checked after the loop. The product
  // needs its own check because -1 times the smallest 64-bit value doesn't fit.
  auto add = [&overflow](std::int64_t& into, std::int64_t sign, std::int64_t v) {
    std::int64_t term = 0;
    if (__builtin_mul_overflow(sign, v, &term) || __builtin_add_overflow(into, term, &into)) overflow = true;
  };
  JournalTotals t;
  // Per rate, the base and the VAT. The map is ordered, so the rows come out by ascending rate.
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> vat;
  for (const auto& text : *payloads) {
    auto p = parse(text);
    if (!p) return std::unexpected(p.error());
    const json* kind = L::field(*p, "k");
    // Whatever isn't a REFUND counts as a sale here, so it is the store's query that decides which
    // kinds take part.
    const bool is_refund = kind && *kind == "REFUND";
    const std::int64_t sign = is_refund ? -1 : 1;
    const json& tot = L::object(*p, "tot");
    const std::int64_t total = L::i64(tot, "ttc");
    if (is_refund) {
      ++t.refunds;
      // Refund totals are stored as positive amounts and summed apart. Sales of 50000 and refunds
      // of 12000 give a net total of 38000 at the end.
      add(t.refunded_total, 1, total);
      // A refund of 1003 paid out as 1005 has a rounding of 2, so it lowers the rounding by 2 and
      // the cash by 1005.
      add(t.rounding, -1, L::i64(*p, "rnd"));
    } else {
      ++t.sales;
      add(t.sales_total, 1, total);
      add(t.rounding, 1, L::i64(*p, "rnd"));
      // Discounts are taken from sales alone; the totals of a refund are written without one.
      add(t.discount, 1, L::i64(tot, "disc"));
    }
    for (const auto& py : L::array(*p, "pay")) {
      const std::string m = L::text(py, "m");
      const std::int64_t a = L::i64(py, "a");
      // Payments, unlike the totals above, are netted directly: the sign takes refunds off the
      // method they were paid with. A method other than these three enters no sum and raises no
      // error.
      if (m == "CASH")
        add(t.cash, sign, a);
      else if (m == "CARD")
        add(t.card, sign, a);
      else if (m == "CREDIT")
        add(t.credit, sign, a);
    }
    for (const auto& row : L::array(*p, "vat")) {
      // The first row of a rate creates its pair with both sums at zero.
      auto& sums = vat[L::i64(row, "vr")];
      add(sums.first, sign, L::i64(row, "base"));
      add(sums.second, sign, L::i64(row, "tva"));
    }
  }
  if (__builtin_sub_overflow(t.sales_total, t.refunded_total, &t.net_total)) overflow = true;
  // Checked before any figure leaves the function, so a wrapped sum is never answered.
  if (overflow) return std::unexpected(std::string("journal totals exceed the integer range"));
  for (const auto& [rate, sums] : vat) t.vat.push_back({rate, sums.first, sums.second});
  return t;
}

}  // namespace marlune::journal::receipts

namespace marlune::journal {

Result<std::vector<receipts::ReceiptSummary>> fiscal_list_receipts(FiscalState& state, std::string_view admin_id,
                                                                   std::uint32_t limit,
                                                                   std::optional<std::uint64_t> before_seq) {
  // Without before_seq the bound is the largest 64-bit number, which starts the list at the newest
  // sale. For the next page the caller passes the last seq it received.
  const std::uint64_t before = before_seq.value_or(std::numeric_limits<std::uint64_t>::max());
  // A limit of 0 becomes 1 and one of 500 becomes 100.
  const std::uint32_t page = std::clamp<std::uint32_t>(limit, 1, receipts::kMaxPage);
  auto r = state.with_store(admin_id, [&](store::FiscalStore& store) { return receipts::list(store, before, page); });
  if (!r) return std::unexpected(r.error());
  // An admin id without a store gets an empty history here, where the other functions answer
  // kNotRegistered.
  if (!*r) return std::vector<receipts::ReceiptSummary>{};
  return std::move(**r);
}

Result<receipts::ReceiptDetail> fiscal_get_receipt(FiscalState& state, std::string_view admin_id, std::uint64_t seq) {
  auto r = state.with_store(admin_id, [seq](store::FiscalStore& store) { return receipts::get(store, seq); });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  receipts::ReceiptDetail detail = std::move(**r);
  // The coupon lookup takes the store-map lock itself, so it runs after
  // the journal work has released it.
  auto coupon = state.atk_coupon(admin_id, seq);
  // Nothing has been written, so a failed lookup can fail the call and the caller may simply ask
  // again; fiscal_record_duplicate can't do that.
  if (!coupon) return std::unexpected(coupon.error());
  detail.atk = std::move(*coupon);
  return detail;
}

Result<receipts::Duplicate> fiscal_record_duplicate(FiscalState& state, std::string_view admin_id, std::uint64_t seq) {
  // Fetched first, so a missing key ends the call before a transaction is opened.
  auto key = state.till_key(admin_id);
  if (!key) return std::unexpected(key.error());
  auto r = state.with_store(admin_id, [&](store::FiscalStore& store) -> Result<receipts::Duplicate> {
    auto who = FiscalState::till_identity(store);
    if (!who) return std::unexpected(who.error());
    return receipts::record_duplicate(store, *key, who->till_id, who->till_number, state.app_version(), seq);
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  receipts::Duplicate dup = std::move(**r);
  // The re-print is journaled: answering an error now would make the front
  // end ask again and journal another one, so a failed lookup only leaves
  // the coupon out.
  auto coupon = state.atk_coupon(admin_id, seq);
  if (coupon)
    dup.receipt.atk = std::move(*coupon);
  else
    spdlog::warn("coupon of entry {} not read for its re-print: {}", seq, coupon.error());
  return dup;
}

// With no entries in the period all figures are 0 and the VAT list is empty; that is a result, not
// an error.
Result<receipts::JournalTotals> fiscal_totals(FiscalState& state, std::string_view admin_id, std::string_view from_ts) {
  auto r =
      state.with_store(admin_id, [&](store::FiscalStore& store) { return receipts::totals_since(store, from_ts); });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  return std::move(**r);
}

}  // namespace marlune::journal
