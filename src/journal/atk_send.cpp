/*
 * Runs one send round for a business: it makes coupons for new journal entries, then posts waiting
 * coupons one at a time and stores each outcome before taking the next. The send guard is held for
 * the whole round, while the store is taken only for short steps, so it is not held during a
 * request. A refused coupon lets the round go on; a missing answer or a temporary failure ends it.
 */
#include "journal/atk_send.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "atk/answer.hpp"
#include "atk/coupon.hpp"
#include "journal/coupon_record.hpp"
#include "journal/fiscal_state.hpp"
#include "base/shutdown.hpp"
#include "base/time_text.hpp"

namespace marlune::journal {

nlohmann::ordered_json SendResult::to_json() const {
  nlohmann::ordered_json j;
  j["sent"] = sent;
  j["rejectedNow"] = rejected_now;
  j["pending"] = pending;
  j["rejected"] = rejected;
  j["offline"] = offline;
  j["busy"] = busy;
  return j;
}

namespace {

using store::FiscalStore;
using Counts = std::pair<std::uint64_t, std::uint64_t>;

// Coupons for the journal entries after the scan position, 200 entries at a
// time; the position is stored after each batch, so an entry whose coupon
// cannot be made is logged once and not tried again.
Result<void> catch_up(FiscalStore& store, const fiscal_core::sig::TillKey& key) {
  auto scanned = meta_seq(store, "atk.scannedSeq");
  if (!scanned) return std::unexpected(scanned.error());
  auto from = meta_seq(store, "atk.fromSeq");
  if (!from) return std::unexpected(from.error());
  // The later position wins: with a scan position of 80 and a start point of 120 the scan begins
  // after 120.
  std::uint64_t start = std::max(*scanned, *from);
  for (;;) {
    auto batch = store.entries_after(start, kCatchUpBatch);
    if (!batch) return std::unexpected(batch.error());
    // This is the only successful way out. For 450 new entries the batches hold 200, 200 and 50,
    // and a fourth, empty one ends the loop.
    if (batch->empty()) return {};
    for (const auto& entry : *batch) {
      auto made = record(store, key, entry.seq, false);
      if (made) continue;
      auto logged = store.atk_log(marlune::base::utc_now(), "COUPON_ERROR", nullptr,
                                  fmt::format("entry {}: {}", entry.seq, to_wire(made.error())));
      // Leaves before the position is saved, so a later round goes through this batch again,
      // including entries that already have their coupon.
      if (!logged) return std::unexpected(logged.error());
    }
    // Taken from the last entry, not counted up, so gaps in the numbering do no harm.
    start = batch->back().seq;
    auto saved = store.set_meta("atk.scannedSeq", std::to_string(start));
    if (!saved) return std::unexpected(saved.error());
  }
}

// GoOn means the service dealt with this coupon, Stop that it could not be reached or cannot take
// coupons now.
enum class Next { GoOn, Stop };

// Records what the service answered for one coupon (or that it did not).
Result<Next> record_outcome(FiscalStore& store, const coupons::CouponRow& coupon,
                            const Result<atk::http::Response>& answer, const std::string& ts, SendResult& result) {
  if (!answer) {
    MARLUNE_TRY(store.atk_mark_failed(coupon.coupon_id, to_wire(answer.error())));
    MARLUNE_TRY(store.atk_log(ts, "SEND_FAILED", &coupon, to_wire(answer.error())));
    return Next::Stop;
  }
  const auto status = answer->status;
  if (status == 200) {
    std::optional<std::string> transaction_id;
    // The status alone decides acceptance. A body that is not JSON, or has no transaction_id,
    // still marks the coupon sent, just without an id.
    const auto body = nlohmann::json::parse(answer->body, nullptr, false);
    if (body.is_object())
      if (auto it = body.find("transaction_id"); it != body.end()) transaction_id = atk::number_text(*it);
    MARLUNE_TRY(store.atk_mark_sent(coupon.coupon_id, transaction_id, ts));
    if (auto r = store.atk_log(ts, "SENT", &coupon, transaction_id.value_or("")); !r) return std::unexpected(r.error());
    ++result.sent;
    return Next::GoOn;
  }
  const std::string text = fmt::format("HTTP {}: {}", status, atk::error_text(answer->body));
  // A 4xx answer is a verdict on this coupon, so the next one may still pass. Timeout (408) and
  // too many requests (429) concern the moment, not the coupon. So 422 rejects and goes on, while
  // 429, 503 and any other status outside this range, even 204, stop the round.
  if (status >= 400 && status <= 499 && status != 408 && status != 429) {
    MARLUNE_TRY(store.atk_mark_rejected(coupon.coupon_id, text));
    MARLUNE_TRY(store.atk_log(ts, "REJECTED", &coupon, text));
    ++result.rejected_now;
    return Next::GoOn;
  }
  MARLUNE_TRY(store.atk_mark_failed(coupon.coupon_id, text));
  MARLUNE_TRY(store.atk_log(ts, "SEND_FAILED", &coupon, text));
  return Next::Stop;
}

}  // namespace

Result<SendResult> FiscalState::atk_send_pending(std::string_view business_id, std::uint32_t max, bool retry_rejected) {
  auto counts = [&]() -> Result<Counts> {
    auto r = with_store(business_id, [](store::FiscalStore& s) { return s.atk_counts(); });
    if (!r) return std::unexpected(r.error());
    return r->value_or(Counts{0, 0});
  };

  // `hold` must live until the function returns; its destructor frees the guard on each path out.
  auto hold = send_guard_.try_hold();
  if (!hold) {
    auto now = counts();
    if (!now) return std::unexpected(now.error());
    SendResult busy;
    busy.pending = now->first;
    busy.rejected = now->second;
    busy.busy = true;
    return busy;
  }

  auto key = atk_key(business_id);
  if (!key) return std::unexpected(key.error());

  // Preparation: settings, catch-up and re-queue in one hold of the lock.
  auto prepared = with_store(business_id, [&](store::FiscalStore& s) -> Result<std::optional<atk::coupon::Config>> {
    auto config = load_config(s);
    // Hands on either the error or the empty configuration; the caller tells them apart below.
    if (!config || !*config) return config;
    // Without a key no new coupons can be signed, but those already waiting carry a stored
    // signature and are still posted.
    if (*key) {
      MARLUNE_TRY(catch_up(s, **key));
      if (retry_rejected) MARLUNE_TRY(s.atk_requeue_rejected());
    }
    return config;
  });
  if (!prepared) return std::unexpected(prepared.error());
  if (!*prepared || !**prepared) return SendResult{};  // not registered, or not onboarded
  const atk::coupon::Config config = std::move(***prepared);

  auto base = atk::base_address(atk_endpoints_, config.env);
  if (!base) return std::unexpected(base.error());
  const std::string url = *base + std::string(kCouponPath);

  // A `max` of 0 gives 1, 20 stays 20 and 500 becomes 50.
  const std::uint32_t quota = max == 0 ? 1 : std::min(max, kMaxPostsPerRound);
  std::uint32_t posts = 0;
  SendResult result;
  while (posts < quota && !marlune::base::stop_requested()) {
    // Limited to the current environment, because the address above belongs to it.
    auto next = with_store(business_id, [&](store::FiscalStore& s) { return s.atk_next_pending(config.env); });
    if (!next) return std::unexpected(next.error());
    if (!*next || !**next) break;
    const coupons::CouponRow coupon = std::move(***next);

    // No lock but the send guard while the service is asked.
    const nlohmann::json body = {{"details", coupon.details}, {"signature", coupon.signature}};
    // Counted before the outcome is known, so refused coupons use up the quota too.
    ++posts;
    const auto answer = transport().post_json(url, body);
    // Closing: the coupon in flight stays as it was (PENDING), to be
    // sent again by a later round.
    if (marlune::base::stop_requested()) break;
    // One timestamp serves both the coupon and its log row.
    const std::string ts = marlune::base::utc_now();

    auto outcome =
        with_store(business_id, [&](store::FiscalStore& s) { return record_outcome(s, coupon, answer, ts, result); });
    if (!outcome) return std::unexpected(outcome.error());
    if (!*outcome) break;  // the journal is gone: nothing left to send
    if (**outcome == Next::Stop) {
      // Also set when the service did answer, for example with 503.
      result.offline = true;
      break;
    }
  }

  // Read afresh, since sales may have added coupons while the requests were running.
  auto after = counts();
  if (!after) return std::unexpected(after.error());
  result.pending = after->first;
  result.rejected = after->second;
  return result;
}

}  // namespace marlune::journal
