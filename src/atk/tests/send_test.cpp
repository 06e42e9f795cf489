// Send rounds against a scripted service: the outcome of every kind of
// answer, quotas, the busy answer and the catch-up of unreported entries.
#include <condition_variable>
#include <thread>

#include "send_fixture.hpp"

namespace {

using namespace link_test;
using marlune::journal::SendResult;

// Builds the expected round in field order: sent now, rejected now, still pending, rejected in
// total, offline, busy.
SendResult result(std::uint64_t sent, std::uint64_t rejected_now, std::uint64_t pending, std::uint64_t rejected,
                  bool offline, bool busy = false) {
  return SendResult{sent, rejected_now, pending, rejected, offline, busy};
}

using SendRound = LinkTest;

// Runs a fresh pair of sales through one round per case. The first coupon gets the answer under
// test; whether the second is posted shows if the round went on. A 200 counts as sent even without
// a usable transaction id, 400, 401, 404 and 422 reject the coupon, and the other answers leave it
// pending and end the round.
TEST_F(SendRound, EachAnswerDecidesTheCouponAndWhetherTheRoundGoesOn) {
  onboard_directly();
  struct Case {
    Answer answer;
    std::string status;               // of the first coupon afterwards
    std::optional<std::string> text;  // its error, or its transaction id when SENT
    std::string event;
    bool goes_on;
  };
  const auto r = [](std::uint16_t status, std::string body) -> Answer { return Response{std::move(body), status}; };
  const std::vector<Case> cases = {
      {r(200, R"({"transaction_id":98765})"), "SENT", "98765", "SENT", true},
      {r(200, R"({"transaction_id":"  T-1  "})"), "SENT", "T-1", "SENT", true},
      {r(200, R"({"transaction_id":"  "})"), "SENT", std::nullopt, "SENT", true},
      {r(200, R"({"transaction_id":null})"), "SENT", std::nullopt, "SENT", true},
      {r(200, "accepted"), "SENT", std::nullopt, "SENT", true},
      {r(400, R"({"error":"bad coupon"})"), "REJECTED", "HTTP 400: bad coupon", "REJECTED", true},
      {r(401, R"({"error":{"message":"unknown till"}})"), "REJECTED", "HTTP 401: unknown till", "REJECTED", true},
      {r(404, "  no such path \n"), "REJECTED", "HTTP 404: no such path", "REJECTED", true},
      {r(422, R"({"detail":"x"})"), "REJECTED", "HTTP 422: ", "REJECTED", true},
      {r(201, R"({"error":"later"})"), "PENDING", "HTTP 201: later", "SEND_FAILED", false},
      {r(204, ""), "PENDING", "HTTP 204: ", "SEND_FAILED", false},
      {r(302, "moved"), "PENDING", "HTTP 302: moved", "SEND_FAILED", false},
      {r(408, ""), "PENDING", "HTTP 408: ", "SEND_FAILED", false},
      {r(429, R"({"error":"slow down"})"), "PENDING", "HTTP 429: slow down", "SEND_FAILED", false},
      {r(500, "<html>oops</html>"), "PENDING", "HTTP 500: <html>oops</html>", "SEND_FAILED", false},
      {r(503, ""), "PENDING", "HTTP 503: ", "SEND_FAILED", false},
      {std::unexpected(std::string("Could not connect to server")), "PENDING", "Could not connect to server",
       "SEND_FAILED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + " " + c.text.value_or("-"));
    // Unsent coupons of the previous case would otherwise be posted first and counted in this
    // round's totals. Sent ones remain in the table, which is why the rows are picked from the
    // end.
    drop_open();
    transport_->clear();
    sell();
    sell();
    const auto before = coupons();
    const auto first = before[before.size() - 2];
    const auto second = before.back();
    // Taken after the sales and before the round, so this index later finds the first row that the
    // round itself logged.
    const auto log_before = log().size();
    // The second coupon is always accepted when it is posted.
    transport_->script({c.answer, r(200, R"({"transaction_id":1})")});

    auto round = state_->atk_send_pending("biz", 10, false);
    ASSERT_TRUE(round) << marlune::to_wire(round.error());

    const auto after = coupons();
    const auto& one = after[after.size() - 2];
    const auto& two = after.back();
    EXPECT_EQ(one.coupon_id, first.coupon_id);
    EXPECT_EQ(one.status, c.status);
    // A failed attempt counts as well, so the number is one for every kind of answer.
    EXPECT_EQ(one.attempts, 1u);
    if (c.status == "SENT") {
      EXPECT_EQ(one.transaction_id, c.text);
      EXPECT_EQ(one.error, std::nullopt);
      EXPECT_TRUE(one.sent_ts.has_value());
    } else {
      EXPECT_EQ(one.error, c.text);
      EXPECT_EQ(one.transaction_id, std::nullopt);
    }
    const auto events = log();
    ASSERT_GT(events.size(), log_before);
    const auto& ev = events[log_before];
    EXPECT_EQ(ev.event, c.event);
    EXPECT_EQ(ev.coupon_id, first.coupon_id);
    EXPECT_EQ(ev.total, 250);
    // The log row carries the same text as the coupon: the transaction id when sent, the error
    // otherwise.
    EXPECT_EQ(ev.detail, c.text);

    const auto calls = transport_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].url, "https://test.test/pos/coupon");
    // The stored details and signature must go out unchanged, with no other keys in the body.
    EXPECT_EQ(calls[0].body.dump(), json({{"details", first.details}, {"signature", first.signature}}).dump());
    if (c.goes_on) {
      EXPECT_EQ(calls.size(), 2u);
      EXPECT_EQ(two.status, "SENT");
      const bool sent = c.status == "SENT";
      // An accepted first coupon gives two sent and none rejected. A rejected one gives one sent,
      // one rejected now and one rejected in total.
      EXPECT_EQ(*round, result(sent ? 2 : 1, sent ? 0 : 1, 0, sent ? 0 : 1, false));
    } else {
      EXPECT_EQ(calls.size(), 1u);
      EXPECT_EQ(two, second);  // not posted, untouched
      // The offline flag is set for any answer that stops the round, even when the service did
      // reply, as with 201 or 429. Both coupons stay pending.
      EXPECT_EQ(*round, result(0, 0, 2, 0, true));
    }
  }
}

// The 53 coupons are used up as 1 + 2 + 50 over three rounds. With no script, each post gets 200
// "{}" and counts as sent.
TEST_F(SendRound, QuotaAndOrder) {
  onboard_directly();
  for (int i = 0; i < 53; ++i) sell(100 + i);
  const auto all = coupons();

  // max 0 posts one, the lowest coupon number.
  auto r0 = state_->atk_send_pending("biz", 0, false);
  ASSERT_TRUE(r0) << marlune::to_wire(r0.error());
  EXPECT_EQ(*r0, result(1, 0, 52, 0, false));
  // max 2 posts the next two in coupon-number order.
  auto r2 = state_->atk_send_pending("biz", 2, false);
  ASSERT_TRUE(r2) << marlune::to_wire(r2.error());
  EXPECT_EQ(*r2, result(2, 0, 50, 0, false));
  auto calls = transport_->calls();
  ASSERT_EQ(calls.size(), 3u);
  // Calls pile up over both rounds, so three posts must match the three lowest coupons in order.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(calls[i].body.at("details"), all[i].details);
  // max 1000 posts at most 50.
  auto r1000 = state_->atk_send_pending("biz", 1000, false);
  ASSERT_TRUE(r1000) << marlune::to_wire(r1000.error());
  EXPECT_EQ(*r1000, result(50, 0, 0, 0, false));
  EXPECT_EQ(transport_->calls().size(), 53u);
}

// Parks the first round inside its post, starts a second one meanwhile, then lets the first
// finish. The two flags under mu make the overlap certain instead of a matter of timing.
TEST_F(SendRound, SecondRoundWhileOneRunsAnswersBusyAndChangesNothing) {
  onboard_directly();
  sell();
  sell();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  transport_->hook([&](const ScriptedTransport::Call&) -> Answer {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Response{"{}", 200};
  });
  marlune::Result<SendResult> first;
  std::thread runner([&] { first = state_->atk_send_pending("biz", 1, false); });
  {
    std::unique_lock lock(mu);
    // Once the hook has been entered, the first round is surely running and has posted its coupon.
    cv.wait(lock, [&] { return entered; });
  }
  // These reads happen while the post is still blocked, so a round that kept the store locked
  // during the network call would hang here.
  const auto coupons_before = coupons();
  const auto log_before = log();
  auto busy = state_->atk_send_pending("biz", 5, true);
  ASSERT_TRUE(busy) << marlune::to_wire(busy.error());
  // Both coupons still count as pending, since the first has no answer yet. Only the counts are
  // reported along with the busy flag.
  EXPECT_EQ(*busy, result(0, 0, 2, 0, false, true));
  EXPECT_EQ(coupons(), coupons_before);
  EXPECT_EQ(log(), log_before);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The result of the first round is written by the other thread and may be read only after the
  // join.
  runner.join();
  ASSERT_TRUE(first) << marlune::to_wire(first.error());
  EXPECT_EQ(*first, result(1, 0, 1, 0, false));
  EXPECT_EQ(transport_->calls().size(), 1u);
  // The guard is free again once the round is over.
  transport_->hook(nullptr);
  auto next = state_->atk_send_pending("biz", 1, false);
  ASSERT_TRUE(next) << marlune::to_wire(next.error());
  EXPECT_FALSE(next->busy);
  EXPECT_EQ(next->sent, 1u);
}

// Registration is entry 1, so the 450 sales take entries 2 to 451 and the last sale 452. That
// makes 451 owed entries, of which one cannot become a coupon, leaving 450.
TEST_F(SendRound, CatchUpReportsEveryEntryAfterTheStartPointInBatches) {
  // 450 sales before the till is onboarded, one with a VAT rate that ATK
  // has no group for.
  std::uint64_t bad = 0;
  for (int i = 0; i < 450; ++i) {
    // At i = 7 the sale is entry 9 with 500 hundredths of a percent, that is 5 %.
    const auto seq = sell(100 + i, i == 7 ? 500 : 1800);
    if (i == 7) bad = seq;
  }
  const auto last = sell(999);  // entry 452
  onboard_directly();
  // Onboarding put the start point at entry 452, which would leave nothing to catch up.
  set_meta("atk.fromSeq", "1");  // everything after the registration entry is owed
  transport_->script({Response{"{}", 500}});

  auto round = state_->atk_send_pending("biz", 5, false);
  ASSERT_TRUE(round) << marlune::to_wire(round.error());
  // The quota of 5 limits posts, not the scan: all 450 coupons are made, then the first post gets
  // a 500 and ends the round.
  EXPECT_EQ(*round, result(0, 0, 450, 0, true));
  // The position moves past the entry that failed, so one bad sale does not hold up those after
  // it.
  EXPECT_EQ(meta("atk.scannedSeq"), std::to_string(last));
  const auto rows = coupons();
  ASSERT_EQ(rows.size(), 450u);
  EXPECT_EQ(rows.front().seq, 2u);
  EXPECT_EQ(rows.back().seq, last);
  auto events = log();
  ASSERT_EQ(events.front().event, "COUPON_ERROR");
  EXPECT_EQ(events.front().detail,
            "entry " + std::to_string(bad) + ": ATK_TAX_RATE: no tax group for a VAT rate of 5 %");

  // A later round starts after the scan position: the entry is not tried again.
  auto again = state_->atk_send_pending("biz", 450, false);
  ASSERT_TRUE(again) << marlune::to_wire(again.error());
  // The script is empty now, so every post succeeds, and the requested 450 is cut to 50.
  EXPECT_EQ(again->sent, 50u);
  events = log();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.event == "COUPON_ERROR"; }), 1);
}

// The third argument puts rejected coupons back in the queue. Without the client key that step is
// skipped and the coupon stays rejected, with no error and no post.
TEST_F(SendRound, RequeueNeedsTheClientKey) {
  onboard_directly();
  sell();
  transport_->script({Response{R"({"error":"no"})", 400}});
  ASSERT_EQ(state_->atk_send_pending("biz", 1, false).value(), result(0, 1, 0, 1, false));

  const auto key = secrets_->get("atk-key:biz").value().value();
  secrets_->remove("atk-key:biz").value();
  ASSERT_EQ(state_->atk_send_pending("biz", 1, true).value(), result(0, 0, 0, 1, false));

  secrets_->put_raw("atk-key:biz", key);
  transport_->script({Response{"{}", 200}});
  ASSERT_EQ(state_->atk_send_pending("biz", 1, true).value(), result(1, 0, 0, 0, false));
  // One attempt for the 400 and one for the accepted post; the round without a key added none.
  EXPECT_EQ(coupons().back().attempts, 2u);
}

// An unregistered business, or one without settings, gets an all-zero result, while a malformed id
// is an error.
TEST_F(SendRound, NothingToDoWithoutJournalOrSettings) {
  sell();
  const SendResult zeros{};
  EXPECT_EQ(state_->atk_send_pending("biz", 5, true).value(), zeros);
  EXPECT_EQ(state_->atk_send_pending("nobody", 5, true).value(), zeros);
  EXPECT_EQ(state_->atk_send_pending("not valid!", 5, true).error(), "invalid business id");
  EXPECT_TRUE(transport_->calls().empty());

  // Environment names are case-sensitive: the lower-case form is stored here but refused when a
  // round reads it.
  onboard_directly("test");
  EXPECT_EQ(state_->atk_send_pending("biz", 5, false).error(), "VALIDATION: unknown ATK environment test");
  secrets_->put_raw("atk-key:biz", "not base64");
  EXPECT_FALSE(state_->atk_send_pending("biz", 5, false));
  // A round that ends in an error must release the guard too, or later rounds would all answer
  // busy.
  EXPECT_FALSE(state_->send_guard().busy());
}

TEST(SendResultJson, KeysInOrder) {
  // Different numbers in each counter make swapped fields visible. The expected text is not in
  // alphabetical order, so the JSON must keep insertion order.
  EXPECT_EQ(SendResult({1, 2, 3, 4, true, false}).to_json().dump(),
            R"({"sent":1,"rejectedNow":2,"pending":3,"rejected":4,"offline":true,"busy":false})");
}

}  // namespace
