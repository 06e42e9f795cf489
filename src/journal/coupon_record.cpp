/*
 * Turns a journaled sale or refund into a stored, signed coupon and into the view a receipt shows.
 * record() asks the store for settings, an existing coupon, the start mark and the entry, then
 * lets plan_for choose the kind before it numbers, builds, signs and inserts. An empty optional
 * means there is nothing to report, while an error means a step failed, and callers rely on that
 * difference. New and stored coupons both pass through receipt_from, so they come out in the same
 * shape. Numbers are read before the insert that uses them, so no other insert may come between.
 */
#include "journal/coupon_record.hpp"

#include <exception>
#include <limits>

#include <spdlog/spdlog.h>

#include "atk/qr.hpp"
#include "journal/store.hpp"
#include "base/time_text.hpp"

namespace marlune::journal {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Keeps the key in the output with a null value, so a reader of the JSON finds the same keys for
// every coupon.
template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// The pointer refers into `v` and is valid only while `v` lives unchanged. A value that is not an
// object gives null instead of an exception, which lets callers probe payloads of unknown shape.
const json* member(const json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json& v, const char* key) {
  const json* m = member(v, key);
  // A value of another kind counts as missing, so the typed get below cannot throw.
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// What the coupon of a journal entry is, when the entry is reported at all.
struct Plan {
  std::string kind;
  std::uint8_t type = atk::coupon::kSale;
  std::uint64_t original = 0;  // coupon id; 0 for a sale
};

// `cancel` matters only for a REFUND whose sale has a coupon; a SALE ignores it. The sale is found
// through the payload's ref.seq, and its coupon id becomes the original that the new coupon points
// to.
Result<std::optional<Plan>> plan_for(const store::FiscalStore& store, const json& payload, bool cancel) {
  const auto k = text_of(payload, "k");
  if (k == "SALE") return Plan{"SALE", atk::coupon::kSale, 0};
  // A payload without a text "k" also ends here, since an empty optional never equals "REFUND".
  if (k != "REFUND") return std::optional<Plan>{};
  const json* ref = member(payload, "ref");
  const json* ref_seq = ref ? member(*ref, "seq") : nullptr;
  // Non-negative JSON integers arrive as unsigned numbers.
  if (!ref_seq || !ref_seq->is_number_unsigned()) return std::optional<Plan>{};
  auto sale = store.atk_one(coupons::Column::Seq, ref_seq->get<std::uint64_t>());
  if (!sale) return std::unexpected(sale.error());
  if (!*sale) return std::optional<Plan>{};
  if (cancel) return Plan{"CANCEL", atk::coupon::kCancel, (*sale)->coupon_id};
  return Plan{"RETURN", atk::coupon::kReturn, (*sale)->coupon_id};
}

}  // namespace

ordered_json AtkReference::to_json() const {
  ordered_json j = ordered_json::object();
  j["couponId"] = coupon_id;
  j["dailyNo"] = daily_no;
  j["ts"] = ts;
  return j;
}

ordered_json AtkReceipt::to_json() const {
  ordered_json j = ordered_json::object();
  j["seq"] = seq;
  j["couponId"] = coupon_id;
  j["kind"] = kind;
  j["verificationNo"] = verification_no;
  j["dailyNo"] = daily_no;
  j["ts"] = ts;
  j["total"] = total;
  j["sefId"] = sef_id;
  j["qr"] = qr;
  j["qrModules"] = qr_modules;
  j["status"] = status;
  j["offline"] = offline;
  j["transactionId"] = or_null(transaction_id);
  j["error"] = or_null(error);
  j["attempts"] = attempts;
  j["sentTs"] = or_null(sent_ts);
  j["reference"] = reference ? reference->to_json() : ordered_json(nullptr);
  return j;
}

// Branch 3, business 77 and till position 2 give "3-77-2".
std::string sef_id(const atk::coupon::Config& c) {
  return std::to_string(c.branch_id) + "-" + std::to_string(c.business_id) + "-" + std::to_string(c.pos_id);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Checked again after the sign is removed, so a lone "+" is not read as 0.
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a next digit 5 gives exactly 2^64 - 1 and passes, while 6 lowers the
    // bound to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

Result<std::uint64_t> meta_seq(const store::FiscalStore& store, std::string_view key) {
  auto v = store.meta(key);
  if (!v) return std::unexpected(v.error());
  // Only a failed read is an error. For atk.fromSeq, 0 means that every entry from 1 on may be
  // reported.
  if (!*v) return 0;
  return parse_unsigned(**v).value_or(0);
}

Result<AtkReceipt> receipt_from(const store::FiscalStore& store, const atk::coupon::Config& config,
                                const coupons::CouponRow& row) {
  AtkReceipt r;
  if (row.ref_coupon_id) {
    auto original = store.atk_one(coupons::Column::CouponId, *row.ref_coupon_id);
    if (!original) return std::unexpected(original.error());
    // When the original's row is not found, the view is still made, with a null reference.
    if (*original) r.reference = AtkReference{(*original)->coupon_id, (*original)->daily_no, (*original)->ts};
  }
  r.seq = row.seq;
  r.coupon_id = row.coupon_id;
  r.kind = row.kind;
  r.verification_no = row.verification_no;
  r.daily_no = row.daily_no;
  r.ts = row.ts;
  r.total = row.total;
  r.sef_id = sef_id(config);
  r.qr = row.qr;
  // The modules are worked out from the stored QR text each time, as the row holds only the text.
  r.qr_modules = atk::qr_modules(row.qr);
  r.status = row.status;
  // REJECTED and DROPPED count as offline too, not just PENDING.
  r.offline = row.status != coupons::kSent;
  r.transaction_id = row.transaction_id;
  r.error = row.error;
  r.attempts = row.attempts;
  r.sent_ts = row.sent_ts;
  return r;
}

Result<std::optional<AtkReceipt>> record(store::FiscalStore& store, const fiscal_core::sig::TillKey& key,
                                         std::uint64_t seq, bool cancel) {
  using None = std::optional<AtkReceipt>;
  auto config = load_config(store);
  if (!config) return std::unexpected(config.error());
  if (!*config) return None{};
  const atk::coupon::Config& cfg = **config;

  // Looked up before the start mark and the numbering, so a repeated call returns the first coupon
  // and takes no second number.
  auto existing = store.atk_one(coupons::Column::Seq, seq);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    auto view = receipt_from(store, cfg, **existing);
    if (!view) return std::unexpected(view.error());
    return None(std::move(*view));
  }

  auto from = meta_seq(store, "atk.fromSeq");
  if (!from) return std::unexpected(from.error());
  // The mark itself is excluded: with atk.fromSeq at 120, entry 120 gets no coupon and 121 may get
  // one.
  if (seq <= *from) return None{};

  auto entry = store.entry(seq);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return None{};
  json payload;
  try {
    payload = json::parse((*entry)->payload);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  auto plan = plan_for(store, payload, cancel);
  if (!plan) return std::unexpected(plan.error());
  if (!*plan) return None{};

  auto till_text = store.meta("tillNumber");
  if (!till_text) return std::unexpected(till_text.error());
  // A missing or malformed number ends as NotRegistered, whereas a well-formed one outside the
  // range is refused further down as exhausted.
  const auto till = *till_text ? parse_unsigned(**till_text) : std::nullopt;
  if (!till) return std::unexpected(Error{Code::NotRegistered});

  const std::string business_date = text_of(payload, "bd").value_or("");
  auto numbers = store.atk_next_numbers(business_date);
  if (!numbers) return std::unexpected(numbers.error());
  const auto [n, daily_no] = *numbers;
  // Keeping n within ten digits stops one till's ids from running into the next till's. The
  // largest id, 9000009999999999, also stays below 2^53, so JSON readers that use doubles keep it
  // exact.
  if (*till < 1 || *till > kMaxTillNumber || n > kMaxCouponNumber) return std::unexpected(kExhausted);

  const std::string verification_no = atk::new_verification_no();
  // Till 12 with n = 345 gives 120000000345.
  const std::uint64_t coupon_id = *till * 10'000'000'000ULL + n;
  auto built = atk::coupon::build(cfg, payload, (*plan)->type, verification_no, coupon_id, (*plan)->original);
  if (!built) return std::unexpected(built.error());
  auto signed_coupon = atk::coupon::sign(key, *built);

  coupons::CouponRow row;
  row.n = n;
  row.seq = seq;
  row.coupon_id = coupon_id;
  row.kind = (*plan)->kind;
  // 0 can stand for "no original" because tills start at 1, which makes the smallest real id
  // larger than 10^10.
  if ((*plan)->original != 0) row.ref_coupon_id = (*plan)->original;
  row.verification_no = verification_no;
  row.business_date = business_date;
  row.daily_no = daily_no;
  row.ts = text_of(payload, "ts").value_or("");  // build refused an entry without a time text
  row.total = built->total;
  row.env = cfg.env;
  row.details = std::move(signed_coupon.details);
  row.signature = std::move(signed_coupon.signature);
  row.qr = std::move(signed_coupon.qr);
  row.status = std::string(coupons::kPending);
  // Comes after build and sign, so a refusal there leaves no row behind and the number read above
  // is not used up by one.
  MARLUNE_TRY(store.atk_insert(row));

  auto view = receipt_from(store, cfg, row);
  if (!view) return std::unexpected(view.error());
  return None(std::move(*view));
}

std::optional<AtkReceipt> record_after_commit(store::FiscalStore& store,
                                              const std::optional<fiscal_core::sig::TillKey>& atk_key,
                                              std::uint64_t seq, bool cancel) {
  // Without a key nothing is logged, as this is the normal case for a till that is not linked.
  if (!atk_key) return std::nullopt;
  auto r = record(store, *atk_key, seq, cancel);
  if (r) return std::move(*r);
  // The committed entry stands; the send round's catch-up may try again.
  spdlog::default_logger()
      ->clone("marlune::atk")
      ->error("ATK coupon for entry {} not created: {}", seq, to_wire(r.error()));
  // The same error text goes to the process log and the till's own event log. The result of the
  // second write is dropped, so it cannot change the answer for the committed entry.
  const std::string detail = "entry " + std::to_string(seq) + ": " + to_wire(r.error());
  (void)store.atk_log(marlune::base::utc_now(), "COUPON_ERROR", nullptr, detail);
  return std::nullopt;
}

Result<std::optional<AtkReceipt>> stored_coupon(const store::FiscalStore& store, std::uint64_t seq) {
  using None = std::optional<AtkReceipt>;
  auto config = load_config(store);
  if (!config) return std::unexpected(config.error());
  // The view needs the settings for its sefId, so without them the answer is none even if a row
  // exists.
  if (!*config) return None{};
  auto row = store.atk_one(coupons::Column::Seq, seq);
  if (!row) return std::unexpected(row.error());
  if (!*row) return None{};
  auto view = receipt_from(store, **config, **row);
  if (!view) return std::unexpected(view.error());
  return None(std::move(*view));
}

Result<std::optional<atk::coupon::Config>> load_config(const store::FiscalStore& store) {
  auto text = store.meta("atk.config");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<atk::coupon::Config>{};
  // Settings that are present but unreadable are an error, not none; otherwise a broken text would
  // make the till look as if it were not onboarded.
  auto config = atk::coupon::parse_config(**text);
  if (!config) return std::unexpected(std::move(config.error()));
  return std::optional<atk::coupon::Config>{std::move(*config)};
}

}  // namespace marlune::journal
