// The tax-authority link's status, settings, coupon list and log commands.
#include <gtest/gtest.h>

#include <fiscal_core/sig.hpp>

#include "bridge/commands.hpp"
#include "journal/atk_status.hpp"
#include "journal/store.hpp"
#include "base/bytes.hpp"
#include "base/time_text.hpp"
#include "journal_fixture.hpp"

namespace {

using namespace fixture;

// Drives the status, settings, coupon and log functions against a till that is unregistered,
// registered only, or onboarded, and then repeats them through the command dispatcher. Tests reach
// one business from two sides: the public functions under test, and on_store, which writes to the
// same store directly to set up rows those functions must report. Status and log answers are
// mostly compared as dumped JSON text, so key order and explicit nulls are part of what is
// checked.
constexpr const char* kNotOnboardedStatus =
    R"({"onboarded":false,"sefId":null,"pending":0,"rejected":0,"lastError":null})";

class AtkStatusTest : public JournalTest {
 protected:
  void give_atk_key() {
    auto der = fiscal_core::sig::TillKey::generate().to_pkcs8_der().value();
    t.secrets->put_raw("atk-key:biz", marlune::base::base64_encode(der));
  }
  // Runs `work` on the business's open store.
  template <class F>
  void on_store(F work) {
    auto r = state.with_store("biz", [&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      work(s);
      return 0;
    });
    ASSERT_TRUE(r && *r);
  }
  // A failed read is recorded as a test failure and gives an empty text, so the comparison in the
  // caller fails too instead of throwing.
  std::string status_text(std::string_view admin = "biz") {
    auto s = state.atk_status(admin);
    EXPECT_TRUE(s) << marlune::to_wire(s.error());
    return s ? s->to_json().dump() : "";
  }
};

// Reads answer both tills alike, with empty results instead of errors. Only a settings change with
// valid input tells them apart, as NOT_REGISTERED or ATK_NOT_ONBOARDED.
TEST_F(AtkStatusTest, UnregisteredAndNotOnboardedTills) {
  for (std::string_view admin : {"nobody", "biz"}) {
    SCOPED_TRACE(admin);
    EXPECT_EQ(status_text(admin), kNotOnboardedStatus);
    EXPECT_TRUE(marlune::journal::fiscal_atk_coupons(state, admin, 10, false).value().empty());
    EXPECT_EQ(state.atk_coupon(admin, 1).value(), std::nullopt);
    // The settings are checked before anything else.
    auto bad_unit = marlune::journal::fiscal_atk_update_settings(state, admin, {.location = "Peja", .unit = "kg"});
    EXPECT_EQ(marlune::to_wire(bad_unit.error()), "VALIDATION: kg is not an ATK unit code");
  }
  EXPECT_TRUE(marlune::journal::fiscal_atk_log(state, "nobody", 10).value().empty());
  EXPECT_EQ(marlune::journal::fiscal_atk_update_settings(state, "nobody", {.location = "Peja"}).error(),
            "NOT_REGISTERED");
  EXPECT_EQ(marlune::journal::fiscal_atk_update_settings(state, "biz", {.location = "Peja"}).error(),
            "ATK_NOT_ONBOARDED");
  // An id with a space and an exclamation mark is an error, while a well-formed but unknown id
  // such as "nobody" gets the ordinary not-onboarded status.
  EXPECT_EQ(state.atk_status("bad id!").error(), "invalid business id");

  // The log of a till that is not onboarded is still answered.
  on_store([](marlune::journal::store::FiscalStore& s) {
    // Without a coupon, couponId and total are stored as null. The empty detail text also comes
    // back as null.
    ASSERT_TRUE(s.atk_log("2026-12-16T10:00:00Z", "ONBOARDED", nullptr, ""));
  });
  auto log = marlune::journal::fiscal_atk_log(state, "biz", 10).value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].to_json().dump(),
            R"({"ts":"2026-12-16T10:00:00Z","event":"ONBOARDED","couponId":null,"total":null,"detail":null})");
}

TEST_F(AtkStatusTest, OnboardedStatusCouponsAndSettings) {
  onboard();
  give_atk_key();
  const auto older = sell_simple("s1", {line(500)}, 500);
  const auto younger = sell_simple("s2", {line(700)}, 700);
  const auto younger_id = state.atk_coupon("biz", younger).value().value().coupon_id;
  // A failed attempt leaves the coupon pending and records its text. That is why the status below
  // shows two pending, none rejected, and still a lastError.
  on_store(
      [&](marlune::journal::store::FiscalStore& s) { ASSERT_TRUE(s.atk_mark_failed(younger_id, "connect timeout")); });

  // The sefId joins branch 2, business 1 and pos 3 in that order, giving 2-1-3; the application id
  // is not part of it.
  EXPECT_EQ(status_text(), R"({"onboarded":true,"env":"TEST","businessId":1,"branchId":2,"posId":3,"applicationId":4,)"
                           R"("businessName":"Shop","location":"Main","zeroGroup":"C","unit":"EA","itemType":"G",)"
                           R"("sefId":"2-1-3","pending":2,"rejected":0,"lastError":"connect timeout"})");

  // Registration entry, and a seq with nothing: no coupon.
  EXPECT_EQ(state.atk_coupon("biz", 1).value(), std::nullopt);
  EXPECT_EQ(state.atk_coupon("biz", 999).value(), std::nullopt);

  auto coupons = marlune::journal::fiscal_atk_coupons(state, "biz", 10, false).value();
  ASSERT_EQ(coupons.size(), 2u);
  EXPECT_EQ(coupons[0].seq, younger);
  EXPECT_EQ(coupons[1].seq, older);
  // Once the older coupon is sent, the open-only list drops it and keeps the younger one, whose
  // failed attempt did not close it.
  on_store([&](marlune::journal::store::FiscalStore& s) {
    ASSERT_TRUE(s.atk_mark_sent(coupons[1].coupon_id, "TX", "2026-12-16T10:00:00Z"));
  });
  auto open = marlune::journal::fiscal_atk_coupons(state, "biz", 10, true).value();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].seq, younger);

  // Only the town given: the other three take their defaults.
  auto changed = marlune::journal::fiscal_atk_update_settings(state, "biz", {.location = "  Peja "});
  ASSERT_TRUE(changed) << marlune::to_wire(changed.error());
  ASSERT_TRUE(changed->config);
  EXPECT_EQ(changed->config->location, "Peja");
  EXPECT_EQ(changed->config->zero_group, "C");
  EXPECT_EQ(changed->config->unit, "CP");
  EXPECT_EQ(changed->config->item_type, "TT");
  EXPECT_EQ(changed->config->business_name, "Shop");
  EXPECT_EQ(changed->config->pos_id, 3u);
  // A limit of 1 returns the newest event. Its detail lists the stored town, zero group, unit and
  // item type, in that order and after defaults are applied.
  auto log = marlune::journal::fiscal_atk_log(state, "biz", 1).value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].event, "SETTINGS_CHANGED");
  EXPECT_EQ(log[0].detail, "Peja C CP TT");
  // Stored coupons keep what they were built with.
  EXPECT_EQ(state.atk_coupon("biz", older).value().value().qr, coupons[1].qr);
}

// Each table is filled to one row above its upper bound, 201 coupons and 5001 events, so that an
// unclamped read would return a visibly larger count.
TEST_F(AtkStatusTest, RowCountsAreClamped) {
  onboard();
  on_store([](marlune::journal::store::FiscalStore& s) {
    // The recursive query counts from 1 and stops once x reaches the bound in its WHERE clause.
    // Coupon rows can be written without journal entries because seq has no foreign key, but the
    // seq, coupon id and verification number must each be unique, so all three are built from x.
    // Status and attempts take the column defaults.
    ASSERT_TRUE(marlune::journal::store::sql::exec(s.handle(), R"sql(
          WITH RECURSIVE i(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM i WHERE x < 5001)
          INSERT INTO atk_log(ts, event) SELECT '2026-12-16T10:00:00Z', 'SENT' FROM i;
          WITH RECURSIVE i(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM i WHERE x < 201)
          INSERT INTO atk_coupons(n, seq, coupon_id, kind, verification_no, business_date, daily_no, ts, total, env,
                                  details, signature, qr)
          SELECT x, 1000 + x, 10000000000 + x, 'SALE', 'v' || x, '2026-12-16', x, '2026-12-16T10:00:00Z', 100,
                 'TEST', 'd', 's', 'q' FROM i;
        )sql"));
  });
  struct Case {
    std::uint32_t limit;
    std::size_t coupons;
    std::size_t events;
  };
  // A limit of 0 is raised to 1. A limit of 1000 is cut to 200 for coupons but passes unchanged
  // for events, and 7500 exceeds both bounds and gives 200 and 5000.
  for (auto c : {Case{0, 1, 1}, Case{1000, 200, 1000}, Case{7500, 200, 5000}}) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(marlune::journal::fiscal_atk_coupons(state, "biz", c.limit, false).value().size(), c.coupons);
    EXPECT_EQ(marlune::journal::fiscal_atk_log(state, "biz", c.limit).value().size(), c.events);
  }
  // Clamping keeps the newest rows: the highest x is 201, so the id is 10000000000 + 201.
  EXPECT_EQ(marlune::journal::fiscal_atk_coupons(state, "biz", 1, false).value().at(0).coupon_id, 10'000'000'201u);
}

// A null optional field counts as absent and an unknown key such as x is ignored, but an optional
// field of the wrong type is still refused.
TEST(SettingsInputReader, RequiredTownOptionalRest) {
  using nlohmann::json;
  auto full = marlune::journal::read_settings_input(
      json{{"location", "Peja"}, {"zeroGroup", "A"}, {"unit", nullptr}, {"x", 1}});
  ASSERT_TRUE(full) << marlune::to_wire(full.error());
  EXPECT_EQ(full->location, "Peja");
  EXPECT_EQ(full->zero_group, "A");
  EXPECT_EQ(full->unit, std::nullopt);
  EXPECT_EQ(full->item_type, std::nullopt);
  EXPECT_EQ(marlune::journal::read_settings_input(json{{"unit", "EA"}}).error(), "missing field `location`");
  EXPECT_EQ(marlune::journal::read_settings_input(json{{"location", "P"}, {"itemType", 5}}).error(),
            "invalid type: integer `5`, expected a string");
}

}  // namespace

namespace {

// The five local commands through the real command table and dispatcher.
TEST_F(AtkStatusTest, CommandsThroughTheDispatcher) {
  marlune::bridge::Services services;
  // The aliasing constructor with an empty owner makes a shared_ptr that points at `state` without
  // owning it, so nothing is deleted when the services go away. `state` must therefore outlive the
  // dispatcher.
  services.fiscal = std::shared_ptr<marlune::journal::FiscalState>(std::shared_ptr<void>(), &state);
  marlune::bridge::Dispatcher d(marlune::bridge::command_table(services), 1);
  // The callback writes to a local variable by reference, so these commands have to answer before
  // invoke returns. A missing answer is reported and turned into an error value, which gives every
  // caller a result to inspect.
  auto call = [&](std::string_view cmd, const nlohmann::json& args) {
    std::optional<marlune::bridge::Answer> out;
    d.invoke(cmd, args, [&](marlune::bridge::Answer a) { out = std::move(a); });
    EXPECT_TRUE(out) << cmd << " answered later than it returned";
    return out.value_or(std::unexpected(std::string("no answer")));
  };

  EXPECT_EQ(call("fiscal_atk_status", {{"adminId", "biz"}}).value().dump(), kNotOnboardedStatus);
  onboard();
  give_atk_key();
  const auto seq = sell_simple("s1", {line(500)}, 500);

  // An input that cannot be read is refused with the argument and command named in front of the
  // reader's message. The unit error below has no such prefix, because that input is well formed
  // and fails only in validation.
  EXPECT_EQ(call("fiscal_atk_update_settings", {{"adminId", "biz"}, {"input", nlohmann::json::object()}}).error(),
            "invalid args `input` for command `fiscal_atk_update_settings`: missing field `location`");
  auto changed =
      call("fiscal_atk_update_settings", {{"adminId", "biz"}, {"input", {{"location", "Peja"}, {"unit", "KGM"}}}});
  EXPECT_EQ(marlune::to_wire(changed.error()), "VALIDATION: KGM is not an ATK unit code");
  changed =
      call("fiscal_atk_update_settings", {{"adminId", "biz"}, {"input", {{"location", "Peja"}, {"unit", "KGN"}}}});
  ASSERT_TRUE(changed) << marlune::to_wire(changed.error());
  EXPECT_EQ((*changed)["location"], "Peja");
  EXPECT_EQ((*changed)["unit"], "KGN");
  // A settings change answers with the full status, so the coupon of the earlier sale appears here
  // as pending.
  EXPECT_EQ((*changed)["pending"], 1);

  auto coupon = call("fiscal_atk_coupon", {{"adminId", "biz"}, {"seq", seq}});
  ASSERT_TRUE(coupon) << marlune::to_wire(coupon.error());
  EXPECT_EQ((*coupon)["couponId"], 10'000'000'001u);
  EXPECT_EQ((*coupon)["sefId"], "2-1-3");
  // A seq without a coupon is a successful answer of JSON null, not an error.
  EXPECT_EQ(call("fiscal_atk_coupon", {{"adminId", "biz"}, {"seq", 1}}).value(), nullptr);
  // The limit of 0 is raised to 1 on this path too, so the single open coupon is listed, in the
  // same JSON form as the lookup by seq gives.
  auto list = call("fiscal_atk_coupons", {{"adminId", "biz"}, {"limit", 0}, {"openOnly", true}});
  ASSERT_TRUE(list) << marlune::to_wire(list.error());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0], *coupon);
  auto log = call("fiscal_atk_log", {{"adminId", "biz"}, {"limit", 5}});
  ASSERT_TRUE(log) << marlune::to_wire(log.error());
  // Only the accepted change is logged. The two refused ones left no event, although the limit of
  // 5 would have shown them.
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0]["detail"], "Peja C KGN TT");
}

}  // namespace
