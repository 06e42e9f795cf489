// Closing while a send round hangs on a tax-authority service that never
// answers: the round's HTTPS transfer is aborted, the coupon in flight stays
// PENDING and untouched, and the dispatcher has no task left well before
// the transfer's own 15-s time-out.
#include <gtest/gtest.h>

#include <future>

#include <fiscal_core/sig.hpp>

#include "bridge/commands.hpp"
#include "atk/coupon.hpp"
#include "journal/atk_tables.hpp"
#include "atk/http.hpp"
#include "secrets/secret_store.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/sale.hpp"
#include "base/shutdown.hpp"
#include "base/bytes.hpp"
#include "support/server_key.hpp"
#include "support/tcp_listener.hpp"

namespace {

using nlohmann::json;

// One piece without any discount, so line total, payment and expected total are all the same
// price. Changing the quantity or a discount means working out the two totals anew.
json sale_draft(const std::string& ref, std::int64_t price) {
  return {{"clientRef", ref},
          {"lines",
           {{{"productId", "p1"},
             {"label", "Tea"},
             {"quantityMilli", 1000},
             {"unitPrice", price},
             {"discount", {{"type", "none"}}},
             {"vatBp", 1800}}}},
          {"orderDiscount", {{"type", "none"}}},
          {"payments", {{{"method", "CARD"}, {"amount", price}}}},
          {"expectedTotal", price}};
}

// The stop request holds for the whole process. Clearing it on entry and on exit, also after a
// failed ASSERT, keeps this test from stopping others and from being stopped by them.
struct StopGuard {
  StopGuard() { marlune::base::clear_stop(); }
  ~StopGuard() { marlune::base::clear_stop(); }
};

TEST(Shutdown, ClosingDuringAHangingSendRoundLeavesTheCouponPending) {
  StopGuard guard;
  testkit::TempDir dir(testkit::unique_name());
  testkit::TestServer server;
  // Takes the connection and never says a word: the TLS handshake hangs.
  auto silent = testkit::TcpListener::open();
  ASSERT_TRUE(silent) << marlune::to_wire(silent.error());
  // The listener picks the port, so the address can be built only once it is open.
  const std::string origin = "https://127.0.0.1:" + std::to_string((*silent)->port());

  auto secrets = std::make_unique<marlune::secrets::MemoryStore>();
  // Ownership of the store moves into the state below. This plain pointer is kept to plant a key
  // later and must not be used after the state is gone.
  auto* keys = secrets.get();
  auto transport = marlune::atk::http::HttpTransport::create();
  ASSERT_TRUE(transport) << marlune::to_wire(transport.error());
  auto state = std::make_shared<marlune::journal::FiscalState>(dir.path() / "fiscal", "0.2.0", std::move(secrets),
                                                               std::move(*transport));
  // Both endpoints lead to the silent listener, so whichever the round calls first, it hangs.
  state->set_atk_endpoints_for_tests({origin, origin});
  ASSERT_TRUE(testkit::register_till(*state, server, "biz", "till-1", 7));

  // Onboarded as an onboarding leaves it, then one sale with its coupon.
  marlune::atk::coupon::Config config{"TEST", 1, 2, 3, 4, "Shop", "Prishtina", "C", "CP", "TT"};
  auto key = fiscal_core::sig::TillKey::generate();
  keys->put_raw("atk-key:biz", marlune::base::base64_encode(key.to_pkcs8_der().value()));
  auto onboarded = state->with_store("biz", [&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
    // The head is read before the sale is committed, so the sale's journal entry comes after the
    // starting point stored here.
    auto head = s.head().value().seq;
    if (auto r = s.set_meta("atk.config", marlune::atk::coupon::config_text(config)); !r)
      return std::unexpected(r.error());
    if (auto r = s.set_meta("atk.fromSeq", std::to_string(head)); !r) return std::unexpected(r.error());
    return 0;
  });
  // Two results are nested: the outer one tells whether the store could be reached, the inner one
  // whether the callback succeeded.
  ASSERT_TRUE(onboarded && *onboarded);
  auto draft = marlune::journal::sale::read_draft(sale_draft("ref-1", 250));
  ASSERT_TRUE(draft) << marlune::to_wire(draft.error());
  ASSERT_TRUE(marlune::journal::fiscal_commit_sale(*state, "biz", *draft));

  // A lambda that returns a value cannot use ASSERT. On failure it records the error and returns
  // an empty list, which the size check after it then catches.
  auto rows = [&] {
    auto r = state->with_store("biz", [](marlune::journal::store::FiscalStore& s) { return s.atk_list(100, false); });
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : std::vector<marlune::journal::coupons::CouponRow>{};
  };
  auto log_rows = [&] {
    auto r = state->with_store("biz", [](marlune::journal::store::FiscalStore& s) { return s.atk_log_rows(100); });
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : std::vector<marlune::journal::coupons::LogRow>{};
  };
  const auto coupons_before = rows();
  ASSERT_EQ(coupons_before.size(), 1u);
  ASSERT_EQ(coupons_before[0].status, "PENDING");
  const auto log_before = log_rows();

  // Declared outside the dispatcher's scope, because the callback refers to it and may run as late
  // as the shut-down.
  std::promise<marlune::bridge::Answer> answered;
  {
    marlune::bridge::Dispatcher dispatcher(marlune::bridge::command_table({state, dir.path(), dir.path() / "logs"}));
    dispatcher.invoke("fiscal_atk_send_pending", json{{"adminId", "biz"}, {"max", 5}, {"retryRejected", false}},
                      [&](marlune::bridge::Answer a) { answered.set_value(std::move(a)); });
    // The round is in its transfer once the service has the connection.
    auto peer = (*silent)->accept(std::chrono::seconds(10));
    // The accepted connection is held until the end of the scope. Dropping it earlier would close
    // the socket and end the transfer without any stop request.
    ASSERT_TRUE(peer) << "the send round never connected";

    // Two seconds are far less than the transfer's own limit, so true here means that the abort
    // worked and not that the time-out ran off.
    EXPECT_TRUE(dispatcher.stop(std::chrono::seconds(2))) << "a task outlived the shut-down";
  }
  auto answer = answered.get_future().get();
  // A regular answer is accepted as well. If the round reports an error, it must be the shut-down
  // text and not a network failure.
  if (!answer) {
    EXPECT_EQ(marlune::to_wire(answer.error()), marlune::base::kStopping);
  }

  const auto coupons_after = rows();
  ASSERT_EQ(coupons_after.size(), 1u);
  EXPECT_EQ(coupons_after[0].status, "PENDING");
  // An aborted transfer does not count as a try: neither the attempt counter nor the error text
  // may move.
  EXPECT_EQ(coupons_after[0].attempts, coupons_before[0].attempts);
  EXPECT_EQ(coupons_after[0].error, coupons_before[0].error);
  EXPECT_EQ(log_rows().size(), log_before.size()) << "nothing logged for a transfer cut short";
}

}  // namespace
