/*
 * Works out, checks and journals refunds of earlier sales as credit notes. A draft passes through
 * commit_new: the sale and its earlier refunds are read, each line is checked against what is
 * left, amounts are prorated, totals computed and compared with what the screen showed, and a
 * signed AVOIR entry is appended. The refunded quantities are kept nowhere else; they are summed
 * each time from the "oi" and "q" of earlier credit notes, so those keys must stay as payload()
 * writes them. Answers are built from stored payloads, for new refunds and replays alike.
 */
#include "journal/refund.hpp"
#include "journal/document_commit.hpp"

#include <limits>
#include <map>

#include <fmt/format.h>

#include "journal/payload_fields.hpp"
#include "journal/sale.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"

namespace marlune::journal::refund {

using nlohmann::json;
using nlohmann::ordered_json;
namespace money = fiscal_core::money;
namespace L = journal::lenient;

namespace {

constexpr std::size_t kMaxLines = 90;
// Counted in characters after trimming, the same form in which the reason is stored.
constexpr std::size_t kMaxReasonChars = 120;
// The unit price from which plan_totals does the arithmetic itself instead of returning the error
// of money::compute.
constexpr std::int64_t kMaxUnitPrice = 100'000'000;

using lenient::parse;

// Stops at the nearest 64-bit limit instead of wrapping, so a sum that is too large stays large
// and can't turn negative.
std::int64_t clamp64(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// x t / q rounded half away from zero, exactly.
__int128 share(__int128 x, std::int64_t t, std::int64_t q) {
  // q must be positive. With x = 1, t = 5 and q = 2 the exact 2.5 gives (10 + 2) / 4 = 3, and t =
  // -5 gives -3. The 128-bit type leaves room for twice the product of two 64-bit values.
  const __int128 p = x * t;
  const __int128 q2 = static_cast<__int128>(2) * q;
  if (p >= 0) return (2 * p + q) / q2;
  // Integer division cuts toward zero, so the negative case is worked out as a positive one and
  // negated.
  return -((q - 2 * p) / q2);
}

}  // namespace

ordered_json RefundableLine::to_json() const {
  ordered_json j;
  j["index"] = index;
  j["label"] = label;
  j["productId"] = product_id;
  j["quantityMilli"] = quantity_milli;
  j["refundedMilli"] = refunded_milli;
  j["unitPrice"] = unit_price;
  j["ttc"] = ttc;
  j["vatBp"] = vat_bp;
  return j;
}

ordered_json CreditNoteLine::to_json() const {
  ordered_json j;
  j["index"] = index;
  j["originalIndex"] = original_index;
  j["label"] = label;
  j["productId"] = product_id;
  j["quantityMilli"] = quantity_milli;
  j["ttc"] = ttc;
  j["ht"] = ht;
  j["vatBp"] = vat_bp;
  return j;
}

ordered_json CreditNoteVat::to_json() const {
  ordered_json j;
  j["vatBp"] = vat_bp;
  j["baseHt"] = base_ht;
  j["vat"] = vat;
  return j;
}

ordered_json CreditNote::to_json() const {
  ordered_json j;
  j["seq"] = seq;
  j["number"] = number;
  j["originalTicketNo"] = original_ticket_no;
  j["originalSeq"] = original_seq;
  j["ts"] = ts;
  j["lines"] = ordered_json::array();
  for (const auto& l : lines) j["lines"].push_back(l.to_json());
  j["vat"] = ordered_json::array();
  for (const auto& v : vat) j["vat"].push_back(v.to_json());
  j["total"] = total;
  j["ht"] = ht;
  j["tva"] = tva;
  j["payments"] = ordered_json::array();
  for (const auto& p : payments) j["payments"].push_back(p.to_json());
  j["rounding"] = rounding;
  j["reason"] = reason;
  j["customer"] = customer ? ordered_json(*customer) : ordered_json(nullptr);
  j["duplicate"] = duplicate;
  j["atk"] = atk ? atk->to_json() : ordered_json(nullptr);
  return j;
}

// Accepts SALE entries alone, so a credit note can't itself be refunded. The entry's hash is
// handed back too, because the refund records it as its link to the sale.
Result<OriginalSale> original_sale(const store::FiscalStore& store, std::uint64_t seq) {
  auto row = store.entry(seq);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error{Code::ReceiptNotFound});
  auto payload = parse((*row)->payload);
  if (!payload) return std::unexpected(payload.error());
  const json* kind = L::field(*payload, "k");
  if (!kind || *kind != "SALE") return std::unexpected(Error{Code::ReceiptNotFound});
  return OriginalSale{std::move(*payload), marlune::base::to_hex((*row)->hash)};
}

// Adds up, for each of the sale's n lines, what all its credit notes took back: notes of 500 and
// 300 on one line give 800. The result has exactly n entries, so any valid line index can be used
// on it.
Result<std::vector<std::int64_t>> refunded_quantities(const store::FiscalStore& store, std::uint64_t seq,
                                                      std::size_t n) {
  std::vector<std::int64_t> out(n, 0);
  auto payloads = store.payloads_referencing("AVOIR", seq);
  if (!payloads) return std::unexpected(payloads.error());
  for (const auto& text : *payloads) {
    auto p = parse(text);
    // An unreadable credit note fails the call; leaving it out would make too much look
    // refundable.
    if (!p) return std::unexpected(p.error());
    for (const auto& line : L::array(*p, "lines")) {
      auto oi = L::as_i64(L::field(line, "oi"));
      // Checked before indexing: a line without a usable original index is passed over.
      if (!oi || *oi < 0 || static_cast<std::uint64_t>(*oi) >= n) continue;
      out[*oi] = clamp64(static_cast<__int128>(out[*oi]) + L::i64(line, "q"));
    }
  }
  return out;
}

// Lists fully refunded lines as well; what is left is the quantity minus the refunded part. This
// is a snapshot for display, and commit_new reads and checks everything again.
Result<std::vector<RefundableLine>> refundable(const store::FiscalStore& store, std::uint64_t seq) {
  auto sale = original_sale(store, seq);
  if (!sale) return std::unexpected(sale.error());
  // Refers into the payload held by sale, which therefore has to live as long as it.
  const json& lines = L::array(sale->payload, "lines");
  auto refunded = refunded_quantities(store, seq, lines.size());
  if (!refunded) return std::unexpected(refunded.error());
  std::vector<RefundableLine> out;
  std::uint64_t i = 0;
  for (const auto& l : lines) {
    out.push_back({i, L::text(l, "lbl"), L::text(l, "pid"), L::i64(l, "q"), (*refunded)[i], L::i64(l, "pu"),
                   L::i64(l, "ttc"), L::i64(l, "vr")});
    ++i;
  }
  return out;
}

// The amount for k more after d were refunded, taken as the difference of two rounded running
// shares, so that the parts add up to the line's total. For t = 1000 and q = 3000 in steps of 1000
// the running shares are 333, 667 and 1000, so the refunds are 333, 334 and 333. Rounding each
// part alone would give 999.
std::int64_t prorate(std::int64_t t, std::int64_t q, std::int64_t d, std::int64_t k) {
  const __int128 before = share(d, t, q);
  const __int128 after = share(static_cast<__int128>(d) + k, t, q);
  return clamp64(after - before);
}

// plan and rates run in parallel, one entry a line. Each line is passed as a single unit priced at
// its prorated amount, since the discount and quantity are already contained in that amount.
std::expected<money::Totals, money::MoneyError> plan_totals(const std::vector<PlanEntry>& plan,
                                                            const std::vector<std::int64_t>& rates) {
  std::vector<money::LineInput> inputs;
  inputs.reserve(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i)
    inputs.push_back({1000, plan[i].amount, money::Discount::none(), rates[i]});
  auto totals = money::compute(inputs, money::Discount::none());
  // Goes on only after a unit price error at or above the limit. Success, any other error and a
  // price below the limit, such as a negative one, are answered as they are.
  if (totals || totals.error().kind != money::MoneyError::UnitPrice || totals.error().value < kMaxUnitPrice)
    return totals;

  // A refunded line may be worth more than one unit may cost in a sale (it
  // sold several units). The same arithmetic for one undiscounted unit a
  // line, without that limit: amounts as they are, VAT per rate.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    // These checks stand in for those of money::compute, which the arithmetic below doesn't use.
    // They also keep the divisor further down at 10000 or more.
    if (plan[i].amount < 0) return std::unexpected(money::MoneyError{money::MoneyError::UnitPrice, i, plan[i].amount});
    if (rates[i] < 0 || rates[i] > 10'000)
      return std::unexpected(money::MoneyError{money::MoneyError::VatRate, i, rates[i]});
  }
  money::Totals t;
  t.lines.resize(plan.size());
  // Groups line positions by rate. VAT is worked out once for each group, and the map's order puts
  // the rows by ascending rate.
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < plan.size(); ++i) groups[rates[i]].push_back(i);
  __int128 sum_ttc = 0, sum_base = 0;
  for (const auto& [rate, members] : groups) {
    __int128 v = 0;
    std::vector<std::int64_t> weights;
    for (auto i : members) {
      v += plan[i].amount;
      weights.push_back(plan[i].amount);
    }
    const __int128 s = 10'000 + rate;
    // The base is the group's amount times 10000 / (10000 + rate), rounded half up. For 150000000
    // at 1900 that is 126050420, which leaves 23949580 as VAT.
    const __int128 base = (20'000 * v + s) / (2 * s);
    // Has to come before the casts below, which would cut off a larger value.
    if (v > std::numeric_limits<std::int64_t>::max())
      return std::unexpected(
          money::MoneyError{money::MoneyError::UnitPrice, members.front(), plan[members.front()].amount});
    // Splits the group's base over its lines by amount with the largest remainder method, so the
    // line bases add up to the group's; rounding each line alone could miss it by a few cents.
    auto parts = money::largest_remainder(static_cast<std::int64_t>(base), weights);
    for (std::size_t k = 0; k < members.size(); ++k) {
      // k is the position within the group and i the one in the plan; parts follows the first, the
      // result lines the second.
      auto i = members[k];
      t.lines[i] = {plan[i].amount, 0, plan[i].amount, parts[k], rate};
    }
    // VAT is the remainder and not rounded separately, so base plus VAT gives exactly the amount
    // paid.
    t.vat.push_back(
        {rate, static_cast<std::int64_t>(base), static_cast<std::int64_t>(v - base), static_cast<std::int64_t>(v)});
    sum_ttc += v;
    sum_base += base;
  }
  // Each group fits in 64 bits by now, but their sum may not. The sum of the bases is never larger
  // than this one, so it needs no check of its own.
  if (sum_ttc > std::numeric_limits<std::int64_t>::max())
    return std::unexpected(money::MoneyError{money::MoneyError::UnitPrice, 0, plan.front().amount});
  t.ttc = static_cast<std::int64_t>(sum_ttc);
  t.ht = static_cast<std::int64_t>(sum_base);
  t.tva = t.ttc - t.ht;
  return t;
}

// Serves both a fresh refund and a replayed one, so the two answers differ only in the duplicate
// flag.
CreditNote credit_note_from(std::uint64_t seq, const json& p, bool replay) {
  CreditNote c;
  c.seq = seq;
  c.number = "AV" + sale::ticket_no(L::u64(p, "tno"), L::u64(p, "dn"));
  // The original ticket's number was copied into the refund when it was written, so the sale
  // needn't be read again.
  const json& ref = L::object(p, "ref");
  c.original_ticket_no = L::text(ref, "tk");
  c.original_seq = L::u64(ref, "seq");
  c.ts = L::text(p, "ts");
  for (const auto& l : L::array(p, "lines"))
    c.lines.push_back({L::u64(l, "i"), L::u64(l, "oi"), L::text(l, "lbl"), L::text(l, "pid"), L::i64(l, "q"),
                       L::i64(l, "ttc"), L::i64(l, "ht"), L::i64(l, "vr")});
  for (const auto& v : L::array(p, "vat")) c.vat.push_back({L::i64(v, "vr"), L::i64(v, "base"), L::i64(v, "tva")});
  const json& tot = L::object(p, "tot");
  c.total = L::i64(tot, "ttc");
  c.ht = L::i64(tot, "ht");
  c.tva = L::i64(tot, "tva");
  for (const auto& py : L::array(p, "pay")) c.payments.push_back({L::text(py, "m"), L::i64(py, "a")});
  c.rounding = L::i64(p, "rnd");
  c.reason = L::text(p, "why");
  const json* name = L::field(L::object(p, "cust"), "n");
  if (name && name->is_string()) c.customer = name->get<std::string>();
  c.duplicate = replay;
  return c;
}

namespace {

// Keeps the key with a null value when the sale lacks it, so these fields are present in each
// refund line; the optional keys further down are left out instead.
json copied(const json& v, std::string_view key) {
  const json* f = L::field(v, key);
  return f ? *f : json(nullptr);
}

// Called from within the append, once the store has assigned seq, doc_no and ts. It checks nothing
// itself: the plan's indexes must already be valid and totals.lines must match the plan line by
// line.
json payload(const RefundDraft& draft, const std::vector<PlanEntry>& plan, const money::Totals& totals,
             const OriginalSale& sale, std::string_view sale_ticket, std::string_view till_id,
             std::uint64_t till_number, std::string_view app_version, std::string_view business_date, std::uint64_t seq,
             std::uint64_t doc_no, std::string_view ts) {
  json p = store::envelope({.kind = "REFUND",
                            .doc_type = "AVOIR",
                            .till_id = till_id,
                            .till_no = till_number,
                            .seq = seq,
                            .doc_no = doc_no,
                            .ts = ts,
                            .business_date = business_date,
                            .app_version = app_version});
  p["ref"] = {{"seq", draft.original_seq},
              {"dt", "TICKET"},
              {"dn", copied(sale.payload, "dn")},
              {"tk", std::string(sale_ticket)},
              {"h", sale.hash}};
  const json& sale_lines = L::array(sale.payload, "lines");
  json lines = json::array();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const json& s = sale_lines[plan[i].index];
    // "i" is the position on the credit note and "oi" the one on the sale. Refunding just the
    // third line of a ticket gives i = 0 and oi = 2, and refunded_quantities later counts by "oi".
    json l = {{"i", static_cast<std::uint64_t>(i)},
              {"oi", plan[i].index},
              {"pid", copied(s, "pid")},
              {"lbl", copied(s, "lbl")},
              {"pu", copied(s, "pu")},
              {"q", plan[i].quantity_milli},
              {"ttc", totals.lines[i].ttc},
              {"ht", totals.lines[i].ht},
              {"vr", L::i64(s, "vr")}};
    for (const char* key : {"cat", "item", "u", "ty"}) {
      const json* f = L::field(s, key);
      if (f && !f->is_null()) l[key] = *f;
    }
    lines.push_back(std::move(l));
  }
  p["lines"] = std::move(lines);
  json vat = json::array();
  for (const auto& v : totals.vat) vat.push_back(sale::vat_row(v));
  p["vat"] = std::move(vat);
  p["tot"] = {
      {"ttc", totals.ttc}, {"ht", totals.ht}, {"tva", totals.tva}, {"n", static_cast<std::uint64_t>(plan.size())}};
  // One payment for the whole refund, with the rounding included: a total of 1003 and a rounding
  // of 2 pay out 1005, while "tot" keeps 1003.
  p["pay"] = json::array({{{"m", draft.method}, {"a", totals.ttc + draft.rounding}}});
  p["why"] = std::string(marlune::base::trim(draft.reason));
  // Left out when zero; the readers take a missing value as 0.
  if (draft.rounding != 0) p["rnd"] = draft.rounding;
  for (const char* key : {"cust", "br"}) {
    const json* f = L::field(sale.payload, key);
    if (f && !f->is_null()) p[key] = *f;
  }
  if (draft.op) p["op"] = {{"id", draft.op->id}, {"n", draft.op->name}};
  // An approver of blanks alone counts as none.
  if (draft.approver) {
    auto a = marlune::base::trim(*draft.approver);
    if (!a.empty()) p["appr"] = {{"n", std::string(a)}};
  }
  return p;
}

}  // namespace

// What was refunded before is read under the same write lock as the append,
// so two tills' refunds of one sale can never together exceed it.
Result<CreditNote> commit_new(store::FiscalStore& store, const fiscal_core::sig::TillKey& key, std::string_view till_id,
                              std::uint64_t till_number, std::string_view app_version, const RefundDraft& draft) {
  // The checks that need nothing from the journal come first.
  if (marlune::base::trim(draft.client_ref).empty())
    return std::unexpected(Error(Code::Validation, "missing client reference"));
  // CREDIT counts as a payment method in the journal totals, but a refund can't be paid out that
  // way.
  if (draft.method != "CASH" && draft.method != "CARD")
    return std::unexpected(Error(Code::Validation, fmt::format("invalid refund method {}", draft.method)));
  const std::size_t reason_chars = marlune::base::char_count(marlune::base::trim(draft.reason));
  if (reason_chars < 1 || reason_chars > kMaxReasonChars)
    return std::unexpected(
        Error(Code::Validation, fmt::format("a refund needs a reason of 1–{} characters", kMaxReasonChars)));
  if (draft.lines.empty() || draft.lines.size() > kMaxLines)
    return std::unexpected(Error(Code::Validation, "nothing to refund"));

  auto sale = original_sale(store, draft.original_seq);
  if (!sale) return std::unexpected(sale.error());
  const json& sale_lines = L::array(sale->payload, "lines");
  const std::size_t n = sale_lines.size();
  auto refunded = refunded_quantities(store, draft.original_seq, n);
  if (!refunded) return std::unexpected(refunded.error());

  std::vector<PlanEntry> plan;
  std::vector<std::int64_t> rates;
  // A repeated line has to be refused, because each is compared with the same remaining quantity:
  // two requests for 600 out of 1000 would both pass and take back 1200.
  std::vector<bool> seen(n, false);
  for (const auto& line : draft.lines) {
    // Must precede the uses of the index below, which have no bounds check.
    if (line.index >= n) return std::unexpected(Error(Code::Validation, "no such line on the ticket"));
    if (seen[line.index]) return std::unexpected(Error(Code::Validation, "a line is listed twice"));
    seen[line.index] = true;
    const json& s = sale_lines[line.index];
    const std::int64_t q = L::i64(s, "q");
    const std::int64_t d = (*refunded)[line.index];
    // With 3000 sold and 1000 refunded, 2000 is left. At 0 or less every request fails, since the
    // smallest quantity is 1.
    const std::int64_t left = clamp64(static_cast<__int128>(q) - d);
    if (line.quantity_milli < 1 || line.quantity_milli > left)
      return std::unexpected(
          Error{Code::RefundExceeds, fmt::format("line {} has {} left to refund", line.index, left)});
    plan.push_back({line.index, line.quantity_milli, prorate(L::i64(s, "ttc"), q, d, line.quantity_milli)});
    rates.push_back(L::i64(s, "vr"));
  }
  if (draft.cancel) {
    // Repeated lines were refused above, so as many plan entries as ticket lines means that each
    // line is there. Full quantities and no earlier refund complete the condition.
    bool whole = plan.size() == n;
    for (const auto& e : plan)
      if (e.quantity_milli != L::i64(sale_lines[e.index], "q")) whole = false;
    for (auto d : *refunded)
      if (d != 0) whole = false;
    if (!whole)
      return std::unexpected(
          Error(Code::Validation, "a cancellation covers the whole ticket, before anything on it was refunded"));
  }
  auto totals = plan_totals(plan, rates);
  if (!totals) return std::unexpected(Error(Code::Validation, totals.error().message()));
  const std::int64_t total = totals->ttc;
  // Compared before rounding, so expected_total is the exact sum and not the cash handed over.
  if (total != draft.expected_total)
    return std::unexpected(
        Error{Code::TotalMismatch, fmt::format("computed {} but the screen showed {}", total, draft.expected_total)});
  // A rounding of 0 skips this check. Any other value must belong to a cash refund and lead
  // exactly to the nearest multiple of 5.
  if (const std::int64_t r = draft.rounding; r != 0) {
    const __int128 back = static_cast<__int128>(total) + r;
    const __int128 t2 = static_cast<__int128>(total) + 2;
    // Adding 2 and rounding down to a multiple of 5 gives the nearest one: 1003 becomes 1005 with
    // a rounding of 2, and 1002 becomes 1000 with -2. A total of 2 would become 0 and is refused,
    // as at least 1 must be paid back.
    const __int128 floor5 = (t2 >= 0 ? t2 / 5 : -((-t2 + 4) / 5)) * 5;
    const bool ok = draft.method == "CASH" && r >= -2 && r <= 2 && back >= 1 && back == floor5 &&
                    back <= std::numeric_limits<std::int64_t>::max();
    if (!ok)
      return std::unexpected(
          Error(Code::Validation, fmt::format("{} is not the 5-cent rounding of the cash refund", r)));
  }
  const std::string sale_ticket = sale::ticket_no(L::u64(sale->payload, "tno"), L::u64(sale->payload, "dn"));
  const std::string bd = marlune::base::business_date();
  // Unlike a re-print, a refund is stored with its client reference, the same one that
  // fiscal_commit_refund gives to commit_document.
  auto row = store.append_signed_nested(key, "REFUND", "AVOIR", draft.client_ref, marlune::base::utc_now(),
                                        [&](std::uint64_t seq, std::uint64_t doc_no, const std::string& ts) {
                                          return payload(draft, plan, *totals, *sale, sale_ticket, till_id, till_number,
                                                         app_version, bd, seq, doc_no, ts);
                                        });
  if (!row) return std::unexpected(row.error());
  // The answer is read back from the stored text, so it shows what the journal holds and not what
  // the draft asked for.
  auto stored = parse(row->payload);
  if (!stored) return std::unexpected(stored.error());
  return credit_note_from(row->seq, *stored, false);
}

}  // namespace marlune::journal::refund

namespace marlune::journal {

Result<std::vector<refund::RefundableLine>> fiscal_refundable(FiscalState& state, std::string_view admin_id,
                                                              std::uint64_t seq) {
  auto r = state.with_store(admin_id, [seq](store::FiscalStore& store) { return refund::refundable(store, seq); });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  return std::move(**r);
}

Result<refund::CreditNote> fiscal_commit_refund(FiscalState& state, std::string_view admin_id,
                                                const refund::RefundDraft& draft) {
  // The first callback answers for an entry already journaled and marks the credit note as a
  // duplicate, the second has nothing to do for refunds, and the third writes a new one.
  return commit_document<refund::CreditNote>(
      state, admin_id, "REFUND", draft.client_ref, draft.cancel,
      [](const ReplayedEntry& e) -> Result<refund::CreditNote> {
        return refund::credit_note_from(e.row.seq, e.payload, true);
      },
      []() -> Result<void> { return {}; },
      [&](store::FiscalStore& store, const fiscal_core::sig::TillKey& key, const TillIdentity& who) {
        return refund::commit_new(store, key, who.till_id, who.till_number, state.app_version(), draft);
      });
}

}  // namespace marlune::journal
