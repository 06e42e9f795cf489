// A registered till on a temporary folder and builders of sale and refund
// drafts as the front end sends them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atk/coupon.hpp"
#include "journal/drafts.hpp"
#include "journal/refund.hpp"
#include "journal/sale.hpp"
#include "support/server_key.hpp"

namespace fixture {

using nlohmann::json;

// The quantity is in thousandths, so with the default of 1000 a line costs its unit price:
// line(100) goes with a total of 100. The product id follows from the label, "p-Tea" by default,
// so lines with equal labels share a product.
inline json line(std::int64_t price, std::int64_t vat_bp = 1800, std::string label = "Tea",
                 std::int64_t quantity_milli = 1000) {
  return {{"productId", "p-" + label},      {"label", label}, {"quantityMilli", quantity_milli}, {"unitPrice", price},
          {"discount", {{"type", "none"}}}, {"vatBp", vat_bp}};
}

inline json pay(const char* method, std::int64_t amount) { return {{"method", method}, {"amount", amount}}; }

// Neither the expected total nor the payments are worked out from the lines; the caller must pass
// figures that agree, or ones that don't when a refusal is wanted.
inline json sale_draft(std::string ref, std::vector<json> lines, std::int64_t expected, std::vector<json> payments) {
  return {{"clientRef", std::move(ref)},
          {"lines", std::move(lines)},
          {"orderDiscount", {{"type", "none"}}},
          {"payments", std::move(payments)},
          {"expectedTotal", expected}};
}

// A function returning a value can't use ASSERT, so a draft that fails to decode is recorded as a
// failure and the test goes on with an empty draft. Later failures may then be mere consequences.
inline marlune::journal::sale::SaleDraft sale_of(const json& j) {
  auto d = marlune::journal::sale::read_draft(j);
  EXPECT_TRUE(d) << marlune::to_wire(d.error());
  return d.value_or(marlune::journal::sale::SaleDraft{});
}

// Each pair is a line index and a quantity in thousandths.
inline json refund_draft(std::string ref, std::uint64_t seq, std::vector<std::pair<std::uint64_t, std::int64_t>> lines,
                         std::int64_t expected, const char* method = "CASH") {
  // Starts as an array so that no pairs give an empty list rather than null.
  json ls = json::array();
  for (auto [i, q] : lines) ls.push_back({{"index", i}, {"quantityMilli", q}});
  return {{"clientRef", std::move(ref)}, {"originalSeq", seq},       {"lines", ls}, {"method", method},
          {"reason", "broken"},          {"expectedTotal", expected}};
}

inline marlune::journal::refund::RefundDraft refund_of(const json& j) {
  auto d = marlune::journal::refund::read_draft(j);
  EXPECT_TRUE(d) << marlune::to_wire(d.error());
  return d.value_or(marlune::journal::refund::RefundDraft{});
}

class JournalTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(testkit::register_till(state, server, "biz", "till-1", 1)); }

  marlune::Result<marlune::journal::sale::CommittedReceipt> sell(const json& draft) {
    return marlune::journal::fiscal_commit_sale(state, "biz", sale_of(draft));
  }

  // A simple sale of one line paid by card; answers its sequence number.
  std::uint64_t sell_simple(const std::string& ref, std::vector<json> lines, std::int64_t total) {
    // The total serves as both the expected total and the card payment. A failed sale is recorded
    // and answers 0.
    auto r = sell(sale_draft(ref, std::move(lines), total, {pay("CARD", total)}));
    EXPECT_TRUE(r) << marlune::to_wire(r.error());
    return r ? r->seq : 0;
  }

  marlune::Result<marlune::journal::refund::CreditNote> refund(const json& draft) {
    return marlune::journal::fiscal_commit_refund(state, "biz", refund_of(draft));
  }

  // The stored payload of an entry.
  json payload(std::uint64_t seq) {
    // Two results are nested: the outer one from reaching the store, the inner one from the
    // lambda. Failure in either, or no such entry, gives null JSON.
    auto r = state.with_store("biz", [seq](marlune::journal::store::FiscalStore& s) -> marlune::Result<json> {
      auto row = s.entry(seq);
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::unexpected(std::string("none"));
      return json::parse((*row)->payload);
    });
    return r && *r ? **r : json();
  }

  std::uint64_t last_seq() { return state.status("biz").value().last_seq; }

  // Marks the till as onboarded with the tax authority.
  void onboard() {
    marlune::atk::coupon::Config c;
    c.env = "TEST";
    c.business_id = 1;
    c.branch_id = 2;
    c.pos_id = 3;
    c.application_id = 4;
    c.business_name = "Shop";
    c.location = "Main";
    c.zero_group = "C";
    c.unit = "EA";
    c.item_type = "G";
    auto r = state.with_store("biz", [&](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
      auto ok = s.set_meta("atk.config", marlune::atk::coupon::config_text(c));
      if (!ok) return std::unexpected(ok.error());
      return 0;
    });
    // Leaves only this helper on failure; the calling test carries on.
    ASSERT_TRUE(r && *r);
  }

  // Declaration order matters: the state is made inside the folder and the reference points into
  // it, so each must follow what it uses. Destruction runs in reverse, letting go of the state
  // before the folder.
  testkit::TempDir dir{testkit::unique_name()};
  testkit::TestState t = testkit::make_state(dir.path() / "fiscal");
  marlune::journal::FiscalState& state = *t.state;
  testkit::TestServer server;
};

}  // namespace fixture
