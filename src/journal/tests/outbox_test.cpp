/*
 * Covers handing journal entries to the server in batches and moving the acknowledged number when
 * a signed checkpoint comes back. The fixture fills a till with 29 entries, more than one batch
 * can hold. Tests read hashes from a batch, put them into checkpoints signed by the test server
 * and apply these to the same state. Acknowledged entries leave the outbox, so the hashes a test
 * needs must be read before its first checkpoint.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "journal/outbox.hpp"
#include "journal/receipts.hpp"
#include "base/time_text.hpp"
#include "support/server_key.hpp"

using nlohmann::json;

namespace {

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testkit::register_till(state, server, "biz"));
    auto key = state.till_key("biz").value();
    // 29 entries: the first one and 28 appended re-print-like entries.
    auto r = state.with_store("biz", [&](marlune::journal::store::FiscalStore& store) -> marlune::Result<int> {
      for (int i = 0; i < 28; ++i) {
        auto row = store.append_signed(key, "DUPLICATE", "DUPLICATA", std::nullopt, marlune::base::utc_now(),
                                       [](std::uint64_t seq, std::uint64_t, const std::string&) {
                                         // A body of kind and number is enough, as these tests
                                         // look at numbers, hashes and signatures, not at receipt
                                         // contents.
                                         return json{{"k", "DUPLICATE"}, {"seq", seq}};
                                       });
        if (!row) return std::unexpected(row.error());
      }
      return 0;
    });
    ASSERT_TRUE(r && *r);
  }

  // Sees only the first 25 unacknowledged entries. For any other number it returns an empty
  // string, not an error.
  std::string hash_of(std::uint64_t seq) {
    auto out = marlune::journal::fiscal_outbox_next(state, "biz", 25).value();
    for (const auto& e : out.entries)
      if (e.seq == seq) return e.hash;
    return {};
  }

  // Signs exactly the text it sends, so a refusal comes from the contents and not the signature.
  marlune::Result<std::uint64_t> apply(const std::string& text) {
    return marlune::journal::fiscal_apply_checkpoint(state, "biz", text, server.sign(text));
  }

  // The state lives in this folder and the reference below points into the state, so the order of
  // these members must stay.
  testkit::TempDir dir{testkit::unique_name()};
  testkit::TestState t = testkit::make_state(dir.path() / "fiscal");
  marlune::journal::FiscalState& state = *t.state;
  testkit::TestServer server;
};

}  // namespace

TEST_F(OutboxTest, BatchLimitsAndHexFields) {
  // The limit is held between 1 and 25: 0 still gives one entry, and 1000 gives 25 although 29 are
  // waiting.
  EXPECT_EQ(marlune::journal::fiscal_outbox_next(state, "biz", 0).value().entries.size(), 1u);
  auto big = marlune::journal::fiscal_outbox_next(state, "biz", 1000).value();
  ASSERT_EQ(big.entries.size(), 25u);
  EXPECT_EQ(big.till_id, "till-1");
  // The second entry is used because it has a predecessor in the batch to compare prev_hash with.
  const auto& e = big.entries[1];
  EXPECT_EQ(e.seq, 2u);
  EXPECT_EQ(e.prev_hash, big.entries[0].hash);
  // 64 hex digits are 32 bytes and 128 are 64 bytes; the letters must be lower case.
  EXPECT_EQ(e.hash.size(), 64u);
  EXPECT_EQ(e.sig.size(), 128u);
  EXPECT_EQ(e.hash.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto j = e.to_json();
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Plain nlohmann JSON would sort the keys, so this order holds only while to_json keeps
  // insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "payload", "prevHash", "hash", "sig"}));

  auto none = marlune::journal::fiscal_outbox_next(state, "nobody", 5);
  ASSERT_FALSE(none);
  EXPECT_EQ(marlune::to_wire(none.error()), "NOT_REGISTERED");
}

TEST_F(OutboxTest, CheckpointChecks) {
  const std::string h3 = hash_of(3), h5 = hash_of(5), h6 = hash_of(6);
  auto acked = apply(server.checkpoint("till-1", 5, h5));
  ASSERT_TRUE(acked) << marlune::to_wire(acked.error());
  EXPECT_EQ(*acked, 5u);
  EXPECT_EQ(marlune::journal::fiscal_outbox_next(state, "biz", 1).value().entries.at(0).seq, 6u);

  std::string upper = h5;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  json spaced = json::parse(server.checkpoint("till-1", 5, h5));
  struct Case {
    const char* name;
    std::string text;
    std::string sig;
    std::string want;
  };
  const std::string good = server.checkpoint("till-1", 5, h5);
  // An empty sig means the row's own text gets a valid signature, so the row reaches the checks
  // behind it. The re-serialised row has the same values but other whitespace, which shows that
  // the signature covers the bytes. Valid numbers run from 1 to 29, so 0 and 30 fall just outside.
  // Hashes are compared as text, hence upper case is a mismatch.
  const Case cases[] = {
      {"re-serialised", spaced.dump(1), server.sign(good), "checkpoint signature does not verify"},
      {"bad base64", good, "x", "invalid checkpoint signature"},
      {"other till", server.checkpoint("till-2", 5, h5), "", "checkpoint is for another till"},
      {"text seq", R"({"h":")" + h5 + R"(","seq":"5","tid":"till-1"})", "", "checkpoint has no seq"},
      {"seq 0", server.checkpoint("till-1", 0, h5), "", "checkpoint for an entry this till doesn't have"},
      {"beyond", server.checkpoint("till-1", 30, h5), "", "checkpoint for an entry this till doesn't have"},
      {"upper-case hash", server.checkpoint("till-1", 5, upper), "",
       "CHAIN_MISMATCH: server head differs from the local journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r =
        marlune::journal::fiscal_apply_checkpoint(state, "biz", c.text, c.sig.empty() ? server.sign(c.text) : c.sig);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.want);
  }
  // An older checkpoint is checked and leaves the number where it was.
  auto older = apply(server.checkpoint("till-1", 3, h3));
  ASSERT_TRUE(older) << marlune::to_wire(older.error());
  EXPECT_EQ(*older, 5u);
  auto back = apply(server.checkpoint("till-1", 6, h6));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, 6u);
  auto status = state.status("biz").value();
  EXPECT_EQ(status.acked_seq, 6u);
  // 29 entries less the 6 acknowledged.
  EXPECT_EQ(status.pending, 23u);
}

TEST_F(OutboxTest, NoPinnedServerKey) {
  auto r = state.with_store("biz", [](marlune::journal::store::FiscalStore& store) -> marlune::Result<int> {
    auto ok = marlune::journal::store::sql::exec(store.handle(), "DELETE FROM meta WHERE k = 'serverSpki'");
    if (!ok) return std::unexpected(ok.error());
    return 0;
  });
  ASSERT_TRUE(r) << marlune::to_wire(r.error());
  // Text and signature are both unusable, yet the error names the key, so the key is looked up
  // before either is examined.
  auto cp = marlune::journal::fiscal_apply_checkpoint(state, "biz", "not even json", "x");
  ASSERT_FALSE(cp);
  EXPECT_EQ(marlune::to_wire(cp.error()), "no pinned server key");
}
