// Guarantees that no other test pinned down: an onboarding whose last
// step fails inside its transaction leaves everything as it was; the
// coupon catch-up works in batches of 200 entries; journal totals beyond
// the integer range answer their error; the upload backlog never counts
// below zero.
#include <fmt/format.h>

#include "base/time_text.hpp"
#include "journal/atk_onboard.hpp"
#include "journal/receipts.hpp"
#include "send_fixture.hpp"

namespace {

using namespace link_test;

class Hardening : public LinkTest {
 protected:
  // Runs SQL on the business's open journal connection (temporary
  // triggers live there, for the length of the test).
  void run_sql(const std::string& sql) {
    store([&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      if (auto r = marlune::journal::store::sql::exec(s.handle(), sql.c_str()); !r) return std::unexpected(r.error());
      return 0;
    });
  }
  std::vector<std::string> column(const std::string& sql) {
    return store([&](marlune::journal::store::FiscalStore& s) -> marlune::Result<std::vector<std::string>> {
      auto st = marlune::journal::store::sql::Statement::prepare(s.handle(), sql);
      if (!st) return std::unexpected(st.error());
      std::vector<std::string> out;
      for (;;) {
        auto row = st->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return out;
        auto v = st->column_text(0);
        if (!v) return std::unexpected(v.error());
        out.push_back(*v);
      }
    });
  }

  // The service accepts: a certificate for the key the request was made with.
  void accept() {
    transport_->hook([this](const ScriptedTransport::Call& call) -> Answer {
      if (call.url.find("/ca/verify/") != std::string::npos)
        return Response{R"({"business_name":"Shop","verification_code":12345})", 200};
      auto text = secrets_->get("atk-key-pending:biz").value().value();
      auto key = fiscal_core::sig::TillKey::from_pkcs8_der(marlune::base::base64_decode(text).value()).value();
      const std::string pem = fmt::format("-----BEGIN CERTIFICATE-----\n{}\n-----END CERTIFICATE-----\n",
                                          marlune::base::base64_encode(key.spki_der()));
      return Response{json{{"signed_certificate", pem}}.dump(), 200};
    });
  }
  marlune::Result<marlune::journal::AtkStatus> onboard(const std::string& env) {
    auto in = marlune::journal::read_onboard_input({{"env", env},
                                                    {"businessId", 1},
                                                    {"branchId", 2},
                                                    {"posId", 3},
                                                    {"applicationId", 4},
                                                    {"fiscalizationNo", "FN-1"},
                                                    {"location", "Prishtina"}});
    if (!in) return std::unexpected(in.error());
    return state_->atk_onboard("biz", *in);
  }
};

TEST_F(Hardening, FailureInsideTheLastOnboardingStepLeavesEverythingAsItWas) {
  accept();
  ASSERT_TRUE(onboard("TEST"));
  sell();  // an open TEST coupon, which a move to PROD would set aside
  const auto config = meta("atk.config");
  const auto certificate = meta("atk.certificate");
  const auto from = meta("atk.fromSeq");
  const auto key = secrets_->get("atk-key:biz").value();
  const auto coupons_before = coupons();
  const auto log_before = log();

  // The step's last write fails: settings, certificate, start point and
  // the set-aside coupons were already written inside its transaction.
  run_sql(
      "CREATE TEMP TRIGGER fail_onboarded BEFORE INSERT ON main.atk_log WHEN NEW.event = 'ONBOARDED' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  auto r = onboard("PROD");
  ASSERT_FALSE(r);
  EXPECT_NE(marlune::to_wire(r.error()).find("injected failure"), std::string::npos) << marlune::to_wire(r.error());

  EXPECT_EQ(meta("atk.config"), config);
  EXPECT_EQ(meta("atk.certificate"), certificate);
  EXPECT_EQ(meta("atk.fromSeq"), from);
  EXPECT_EQ(coupons(), coupons_before);
  EXPECT_EQ(log(), log_before);
  EXPECT_EQ(secrets_->get("atk-key:biz").value(), key) << "the accepted key matches the stored certificate";
  run_sql("DROP TRIGGER temp.fail_onboarded");

  // Nothing half-open was left behind: the next onboarding goes through.
  ASSERT_TRUE(onboard("PROD"));
  EXPECT_NE(meta("atk.config"), config);
}

TEST_F(Hardening, CatchUpWorksInBatchesOf200) {
  for (int i = 0; i < 450; ++i) sell(100 + i);  // entries 2 to 451
  onboard_directly();
  set_meta("atk.fromSeq", "1");
  // Every stored scan position, as the catch-up writes it after a batch.
  run_sql("CREATE TEMP TABLE scans(v TEXT)");
  for (const char* when : {"INSERT", "UPDATE"})
    run_sql(
        fmt::format("CREATE TEMP TRIGGER scan_{0} AFTER {0} ON main.meta WHEN NEW.k = 'atk.scannedSeq' "
                    "BEGIN INSERT INTO scans(v) VALUES (NEW.v); END",
                    when));
  transport_->script({Response{"{}", 500}});
  auto round = state_->atk_send_pending("biz", 1, false);
  ASSERT_TRUE(round) << marlune::to_wire(round.error());
  EXPECT_EQ(coupons().size(), 450u);
  EXPECT_EQ(column("SELECT v FROM temp.scans ORDER BY rowid"), (std::vector<std::string>{"201", "401", "451"}));
}

TEST_F(Hardening, TotalsBeyondTheIntegerRangeAnswerTheirError) {
  auto key = state_->till_key("biz");
  ASSERT_TRUE(key) << marlune::to_wire(key.error());
  // One stored sale whose cash payments add up beyond the signed 64-bit
  // range (each amount within the payload's safe-integer range).
  json pays = json::array();
  for (int i = 0; i < 1100; ++i) pays.push_back({{"a", 9007199254740991LL}, {"m", "CASH"}});
  auto appended = store([&](marlune::journal::store::FiscalStore& s) {
    return s.append_signed(
        *key, "SALE", "TICKET", std::nullopt, marlune::base::utc_now(),
        [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
          return json{{"v", 1}, {"k", "SALE"}, {"seq", seq}, {"dt", "TICKET"}, {"dn", dn}, {"ts", ts}, {"pay", pays}};
        });
  });
  (void)appended;
  auto totals = marlune::journal::fiscal_totals(*state_, "biz", "");
  ASSERT_FALSE(totals);
  EXPECT_EQ(marlune::to_wire(totals.error()), "journal totals exceed the integer range");
}

TEST_F(Hardening, PendingUploadNeverCountsBelowZero) {
  sell();
  auto before = state_->status("biz");
  ASSERT_TRUE(before) << marlune::to_wire(before.error());
  EXPECT_EQ(before->pending, before->last_seq);
  // An acknowledgement beyond the journal's head (a checkpoint of a
  // restored back end, say) leaves nothing pending, not a wrapped count.
  run_sql(fmt::format("UPDATE sync_state SET acked_seq = {}", before->last_seq + 5));
  auto after = state_->status("biz");
  ASSERT_TRUE(after) << marlune::to_wire(after.error());
  EXPECT_EQ(after->acked_seq, before->last_seq + 5);
  EXPECT_EQ(after->pending, 0u);
  EXPECT_EQ(after->to_json().at("pending"), 0);
}

}  // namespace
