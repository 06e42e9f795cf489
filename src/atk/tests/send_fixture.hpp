/*
 * Sets up a till in memory and on disk so that tests can drive real sales and send rounds without
 * a network. The fixture gives the journal state a fake transport and an in-memory secret store,
 * and keeps plain pointers to both so a test can script answers or change keys midway. SetUp
 * registers the till, which the store helpers rely on. Tests then onboard it, sell, run a round,
 * and read back coupons, log rows and settings through the same state object.
 */
#pragma once
// A registered till on a temporary folder whose tax-authority transport is a
// script of answers, with helpers to onboard it, sell and read coupons.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

#include "journal/atk_tables.hpp"
#include "atk/http.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/sale.hpp"
#include "base/bytes.hpp"
#include "support/server_key.hpp"

namespace link_test {

using marlune::atk::http::Response;
using nlohmann::json;
using Answer = marlune::Result<Response>;

// Answers posts from a script, in order; an empty script answers 200 "{}".
class ScriptedTransport final : public marlune::atk::http::Transport {
 public:
  struct Call {
    std::string url;
    json body;
  };

  // The post is recorded before any answer is chosen, so failed answers count as calls too. A hook
  // overrides the script, yet the front answer is still taken off the script when both are set.
  marlune::Result<Response> post_json(std::string_view url, const json& body) override {
    std::function<Answer(const Call&)> hook;
    Call call{std::string(url), body};
    Answer answer = Response{"{}", 200};
    {
      std::lock_guard lock(mu_);
      calls_.push_back(call);
      if (!script_.empty()) {
        answer = script_.front();
        script_.pop_front();
      }
      // The hook is copied under the lock and run after it is released, so a hook that blocks does
      // not stop calls() or clear() on another thread.
      hook = hook_;
    }
    if (hook) return hook(call);
    return answer;
  }

  // Replaces whatever was left of the previous script rather than adding to it.
  void script(std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    script_.assign(answers.begin(), answers.end());
  }
  // Answers every post itself (runs outside the transport's lock).
  void hook(std::function<Answer(const Call&)> f) {
    // Passing nullptr leaves an empty function, which hands answering back to the script.
    std::lock_guard lock(mu_);
    hook_ = std::move(f);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Forgets calls and answers but keeps the hook.
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
    script_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Call> calls_;
  std::function<Answer(const Call&)> hook_;
};

// One unit of one article without discounts, so the line total, the card payment and the expected
// total all equal the price. The rate is in hundredths of a percent: 1800 is 18 %.
inline json sale_draft(const std::string& ref, std::int64_t price, std::int64_t vat_bp = 1800) {
  return {{"clientRef", ref},
          {"lines",
           {{{"productId", "p1"},
             {"label", "Tea"},
             {"quantityMilli", 1000},
             {"unitPrice", price},
             {"discount", {{"type", "none"}}},
             {"vatBp", vat_bp}}}},
          {"orderDiscount", {{"type", "none"}}},
          {"payments", {{{"method", "CARD"}, {"amount", price}}}},
          {"expectedTotal", price}};
}

class LinkTest : public ::testing::Test {
 protected:
  LinkTest() {
    auto secrets = std::make_unique<marlune::secrets::MemoryStore>();
    auto transport = std::make_unique<ScriptedTransport>();
    // The raw pointers must be taken before the moves below, which hand ownership to state_. They
    // stay usable as long as state_ lives.
    secrets_ = secrets.get();
    transport_ = transport.get();
    state_ = std::make_unique<marlune::journal::FiscalState>(dir_.path() / "fiscal", "0.2.0", std::move(secrets),
                                                             std::move(transport));
    state_->set_atk_endpoints_for_tests({"https://prod.test", "https://test.test"});
  }

  template <class F>
  auto store(F&& f) {
    // The result has two layers: an error from the store, or an empty value when the business is
    // not registered. Both fail the test with their own message.
    auto r = state_->with_store("biz", std::forward<F>(f));
    EXPECT_TRUE(r && *r) << (r ? "not registered" : marlune::to_wire(r.error()));
    return std::move(**r);
  }

  void SetUp() override {
    ASSERT_TRUE(testkit::register_till(*state_, server_, "biz", "till-1", 7));
    // Hundreds of commits per test: no waiting for the disk.
    store([](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      if (auto r = marlune::journal::store::sql::exec(s.handle(), "PRAGMA synchronous=OFF"); !r)
        return std::unexpected(r.error());
      return 0;
    });
  }

  // Stored settings, a start point at the journal's end and a client key,
  // as an onboarding leaves them.
  void onboard_directly(const std::string& env = "TEST") {
    marlune::atk::coupon::Config c{env, 1, 2, 3, 4, "Shop", "Prishtina", "C", "CP", "TT"};
    auto key = fiscal_core::sig::TillKey::generate();
    secrets_->put_raw("atk-key:biz", marlune::base::base64_encode(key.to_pkcs8_der().value()));
    store([&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      // Taking the current head as start point means sales made before this call are not owed. A
      // test that wants them reported must lower atk.fromSeq afterwards.
      auto head = s.head().value().seq;
      if (auto r = s.set_meta("atk.config", marlune::atk::coupon::config_text(c)); !r)
        return std::unexpected(r.error());
      if (auto r = s.set_meta("atk.fromSeq", std::to_string(head)); !r) return std::unexpected(r.error());
      return 0;
    });
  }

  std::uint64_t sell(std::int64_t price = 250, std::int64_t vat_bp = 1800) {
    // The counter gives each sale in a test its own client reference.
    auto draft = marlune::journal::sale::read_draft(sale_draft("ref-" + std::to_string(++refs_), price, vat_bp));
    EXPECT_TRUE(draft) << marlune::to_wire(draft.error());
    auto r = marlune::journal::fiscal_commit_sale(*state_, "biz", *draft);
    EXPECT_TRUE(r) << marlune::to_wire(r.error());
    // Zero marks a failed commit.
    return r ? r->seq : 0;
  }

  std::vector<marlune::journal::coupons::CouponRow> coupons() {
    // The limit is far above what the tests create, so the list is complete. Rows arrive newest
    // first and are turned round.
    auto rows = store([](marlune::journal::store::FiscalStore& s) { return s.atk_list(100000, false); });
    std::reverse(rows.begin(), rows.end());  // by coupon number, ascending
    return rows;
  }
  std::vector<marlune::journal::coupons::LogRow> log() {
    auto rows = store([](marlune::journal::store::FiscalStore& s) { return s.atk_log_rows(100000); });
    std::reverse(rows.begin(), rows.end());  // oldest first
    return rows;
  }
  std::optional<std::string> meta(const std::string& key) {
    return store([&](marlune::journal::store::FiscalStore& s) { return s.meta(key); });
  }
  void set_meta(const std::string& key, const std::string& value) {
    store([&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      if (auto r = s.set_meta(key, value); !r) return std::unexpected(r.error());
      return 0;
    });
  }
  void drop_open() {
    store([](marlune::journal::store::FiscalStore& s) { return s.atk_drop_open(); });
  }

  testkit::TempDir dir_{testkit::unique_name()};
  testkit::TestServer server_;
  marlune::secrets::MemoryStore* secrets_ = nullptr;
  ScriptedTransport* transport_ = nullptr;
  // Declared after dir_, so it is destroyed first and the journal is gone before its folder is.
  std::unique_ptr<marlune::journal::FiscalState> state_;
  int refs_ = 0;
};

}  // namespace link_test
