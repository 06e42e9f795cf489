// Coupons made by the sale, refund and receipt commands of a registered till.
#include <gtest/gtest.h>

#include <fiscal_core/sig.hpp>

#include "journal/coupon_record.hpp"
#include "journal/receipts.hpp"
#include "base/bytes.hpp"
#include "journal_fixture.hpp"

namespace {

using namespace fixture;

class AtkCommitTest : public JournalTest {
 protected:
  void give_atk_key() {
    auto der = fiscal_core::sig::TillKey::generate().to_pkcs8_der().value();
    t.secrets->put_raw("atk-key:biz", marlune::base::base64_encode(der));
  }
  // A store that cannot be read answers 99, a count no test expects, so a failed read cannot pass
  // as an empty table.
  std::size_t coupon_rows() {
    auto r = state.with_store("biz", [](marlune::journal::store::FiscalStore& s) { return s.atk_list(1000, false); });
    return r && *r ? (*r)->size() : 99;
  }
};

// The key is in place, so the lack of coupons here comes from the missing onboarding alone.
TEST_F(AtkCommitTest, NotOnboardedTillGetsNoCoupon) {
  give_atk_key();
  auto sold = sell(sale_draft("s1", {line(500)}, 500, {pay("CARD", 500)}));
  ASSERT_TRUE(sold) << marlune::to_wire(sold.error());
  EXPECT_EQ(sold->atk, std::nullopt);
  EXPECT_TRUE(sold->to_json()["atk"].is_null());
  auto note = refund(refund_draft("r1", sold->seq, {{0, 1000}}, 500));
  ASSERT_TRUE(note) << marlune::to_wire(note.error());
  EXPECT_EQ(note->atk, std::nullopt);
  EXPECT_EQ(coupon_rows(), 0u);
  EXPECT_EQ(state.atk_coupon("biz", sold->seq).value(), std::nullopt);
}

TEST_F(AtkCommitTest, SaleReplayReceiptAndCancellationCarryTheCoupon) {
  onboard();
  give_atk_key();
  auto draft = sale_draft("s1", {line(500), line(250, 800, "Bread")}, 750, {pay("CASH", 750)});
  auto sold = sell(draft);
  ASSERT_TRUE(sold) << marlune::to_wire(sold.error());
  ASSERT_TRUE(sold->atk);
  const auto& atk = *sold->atk;
  EXPECT_EQ(atk.seq, sold->seq);
  // The first coupon of the till ends in 1. The cancellation below gets the id ending in 2, which
  // shows that the replayed sale in between used up no number.
  EXPECT_EQ(atk.coupon_id, 10'000'000'001u);
  EXPECT_EQ(atk.status, "PENDING");
  EXPECT_TRUE(atk.offline);
  EXPECT_EQ(atk.verification_no.size(), 16u);
  EXPECT_EQ(atk.total, 750);
  EXPECT_EQ(atk.ts, sold->ts);

  // A replayed commit and the receipt detail answer the same coupon.
  auto again = sell(draft);
  ASSERT_TRUE(again) << marlune::to_wire(again.error());
  EXPECT_TRUE(again->duplicate);
  EXPECT_EQ(again->atk, sold->atk);
  auto detail = marlune::journal::fiscal_get_receipt(state, "biz", sold->seq);
  ASSERT_TRUE(detail) << marlune::to_wire(detail.error());
  EXPECT_EQ(detail->atk, sold->atk);
  EXPECT_EQ(coupon_rows(), 1u);

  // Both lines are credited in full, 500 + 250 = 750, and with the cancel flag set the coupon's
  // kind is CANCEL. A refund without the flag gives RETURN.
  auto cancel = refund_draft("c1", sold->seq, {{0, 1000}, {1, 1000}}, 750);
  cancel["cancel"] = true;
  auto note = refund(cancel);
  ASSERT_TRUE(note) << marlune::to_wire(note.error());
  ASSERT_TRUE(note->atk);
  EXPECT_EQ(note->atk->kind, "CANCEL");
  EXPECT_EQ(note->atk->coupon_id, 10'000'000'002u);
  ASSERT_TRUE(note->atk->reference);
  EXPECT_EQ(note->atk->reference->coupon_id, atk.coupon_id);
  EXPECT_EQ(note->atk->reference->daily_no, atk.daily_no);
  EXPECT_EQ(note->to_json()["atk"]["reference"]["couponId"], 10'000'000'001u);
}

TEST_F(AtkCommitTest, RefundOfOnboardedTillNeedsTheClientKey) {
  onboard();
  give_atk_key();
  auto sold = sell(sale_draft("s1", {line(500)}, 500, {pay("CARD", 500)}));
  ASSERT_TRUE(sold) << marlune::to_wire(sold.error());
  // Half of the 500 line is credited, which leaves 250 for the second refund. That one is
  // therefore refused for the missing key and not for its quantity.
  auto first = refund(refund_draft("r1", sold->seq, {{0, 500}}, 250));
  ASSERT_TRUE(first) << marlune::to_wire(first.error());
  ASSERT_TRUE(first->atk);
  EXPECT_EQ(first->atk->kind, "RETURN");

  ASSERT_TRUE(t.secrets->remove("atk-key:biz"));
  auto refused = refund(refund_draft("r2", sold->seq, {{0, 500}}, 250));
  ASSERT_FALSE(refused);
  EXPECT_EQ(marlune::to_wire(refused.error()), "KEYSTORE: ATK key missing");
  // A credit note already journaled is still answered, without a new coupon.
  auto replay = refund(refund_draft("r1", sold->seq, {{0, 500}}, 250));
  ASSERT_TRUE(replay) << marlune::to_wire(replay.error());
  EXPECT_TRUE(replay->duplicate);
  EXPECT_EQ(replay->atk, std::nullopt);
  // The two rows belong to the sale and to r1. Neither the refused r2 nor the replay added one.
  EXPECT_EQ(coupon_rows(), 2u);
}

}  // namespace
