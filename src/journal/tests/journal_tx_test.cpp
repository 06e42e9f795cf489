// The journal's transactions and indexes: an append says whether it joins an
// open transaction, reads of re-prints, credit notes and totals use indexes
// that files written before them gain at open, and a tax-authority settings
// change commits with its log row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include <set>
#include <string>
#include <vector>

#include "journal/atk_status.hpp"
#include "journal/receipts.hpp"
#include "journal/store.hpp"
#include "journal_fixture.hpp"
#include "support/server_key.hpp"

namespace {

namespace fs = std::filesystem;
using fiscal_core::sig::TillKey;
using marlune::journal::store::FiscalStore;
using nlohmann::json;
using namespace fixture;

marlune::Result<marlune::journal::store::JournalRow> append(FiscalStore& s, const TillKey& key, const char* kind,
                                                            const char* doc_type, json body, bool nested = false) {
  auto build = [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
    json p = marlune::journal::store::envelope({.kind = kind,
                                                .doc_type = doc_type,
                                                .till_id = "till-7",
                                                .till_no = 7,
                                                .seq = seq,
                                                .doc_no = dn,
                                                .ts = ts,
                                                .business_date = "2026-12-16",
                                                .app_version = "0.2.0"});
    p.update(body);
    return p;
  };
  return nested ? s.append_signed_nested(key, kind, doc_type, std::nullopt, "2026-12-16T10:00:00Z", build)
                : s.append_signed(key, kind, doc_type, std::nullopt, "2026-12-16T10:00:00Z", build);
}

std::uint64_t last_seq(const FiscalStore& s) { return s.head().value().seq; }

class JournalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = FiscalStore::open(dir_.path() / "fiscal.db", "k");
    ASSERT_TRUE(s) << marlune::to_wire(s.error());
    store_.emplace(std::move(*s));
    ASSERT_TRUE(store_->set_genesis(fiscal_core::chain::genesis("till-7", key_.spki_der())));
  }
  testkit::TempDir dir_{testkit::unique_name()};
  TillKey key_ = TillKey::generate();
  std::optional<FiscalStore> store_;
};

// A transaction left open on the connection must not swallow an append: the
// append would be undone by whoever rolls that transaction back.
TEST_F(JournalStoreTest, AppendSaysWhetherItJoinsAnOpenTransaction) {
  FiscalStore& s = *store_;
  ASSERT_TRUE(marlune::journal::store::sql::exec(s.handle(), "BEGIN"));
  auto inside = append(s, key_, "SALE", "TICKET", {{"n", 1}});
  EXPECT_FALSE(inside) << "an own-transaction append joined an open transaction";
  ASSERT_TRUE(marlune::journal::store::sql::exec(s.handle(), "ROLLBACK"));
  EXPECT_EQ(last_seq(s), 0u);

  // Explicitly nested: only outside a transaction is it refused; inside, the
  // caller's commit or rollback decides.
  EXPECT_EQ(append(s, key_, "SALE", "TICKET", {{"n", 2}}, true).error(),
            "a nested journal append needs an open transaction");
  {
    auto tx = s.begin_write();
    ASSERT_TRUE(tx) << marlune::to_wire(tx.error());
    ASSERT_TRUE(append(s, key_, "SALE", "TICKET", {{"n", 3}}, true));
  }  // dropped: rolled back
  EXPECT_EQ(last_seq(s), 0u);
  {
    auto tx = s.begin_write();
    ASSERT_TRUE(tx) << marlune::to_wire(tx.error());
    ASSERT_TRUE(append(s, key_, "SALE", "TICKET", {{"n", 4}}, true));
    // A failing nested append leaves the caller's earlier work in place.
    EXPECT_FALSE(append(s, key_, "SALE", "TICKET", {{"n", nullptr}}, true));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(last_seq(s), 1u);
  auto own = append(s, key_, "SALE", "TICKET", {{"n", 5}});
  ASSERT_TRUE(own) << marlune::to_wire(own.error());
  EXPECT_EQ(own->seq, 2u);
  EXPECT_EQ(marlune::journal::store::verify_journal(s, key_.spki_der()).value_or(0), 2u);
}

// A file written before the indexes existed gains them at open, and every
// read answers the same through them (the reads name their index, so one
// missing would fail them).
TEST_F(JournalStoreTest, OlderFileGainsIndexesAndReadsAgree) {
  {
    FiscalStore& s = *store_;
    for (const char* name : {"journal_avoir_ref", "journal_duplicata_ref", "journal_ts"})
      ASSERT_TRUE(marlune::journal::store::sql::exec(s.handle(), ("DROP INDEX " + std::string(name)).c_str()));
    ASSERT_TRUE(append(s, key_, "SALE", "TICKET", {{"tot", {{"ttc", 100}}}}));        // 1
    ASSERT_TRUE(append(s, key_, "SALE", "TICKET", {{"tot", {{"ttc", 200}}}}));        // 2
    ASSERT_TRUE(append(s, key_, "DUPLICATE", "DUPLICATA", {{"ref", {{"seq", 2}}}}));  // 3
    ASSERT_TRUE(append(s, key_, "DUPLICATE", "DUPLICATA", {{"ref", {{"seq", 2}}}}));  // 4
    ASSERT_TRUE(append(s, key_, "DUPLICATE", "DUPLICATA", {{"ref", {{"seq", 1}}}}));  // 5
    ASSERT_TRUE(append(s, key_, "REFUND", "AVOIR", {{"ref", {{"seq", 2}}}}));         // 6
    ASSERT_TRUE(append(s, key_, "SALE", "TICKET", {{"tot", {{"ttc", 300}}}}));        // 7
    // A re-print naming a seq as text is no reference to that seq.
    ASSERT_TRUE(append(s, key_, "DUPLICATE", "DUPLICATA", {{"ref", {{"seq", "7"}}}}));  // 8
  }
  store_.reset();
  auto reopened = FiscalStore::open(dir_.path() / "fiscal.db", "k");
  ASSERT_TRUE(reopened) << marlune::to_wire(reopened.error());
  FiscalStore& s = *reopened;

  std::set<std::string> names;
  {
    auto st = marlune::journal::store::sql::Statement::prepare(s.handle(),
                                                               "SELECT name FROM sqlite_master WHERE type = 'index'");
    while (st->step().value_or(false)) names.insert(st->column_text(0).value_or(""));
  }
  for (const char* n : {"journal_avoir_ref", "journal_duplicata_ref", "journal_ts"})
    EXPECT_TRUE(names.contains(n)) << n;

  using Counts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(s.count_referencing("DUPLICATA", 1, 7).value(), (Counts{{1, 1}, {2, 2}}));
  EXPECT_EQ(s.count_referencing("DUPLICATA", 2, 2).value(), (Counts{{2, 2}}));
  EXPECT_EQ(s.count_referencing("DUPLICATA", 7, 7).value(), Counts{});
  EXPECT_EQ(s.count_referencing("AVOIR", 1, 100).value(), (Counts{{2, 1}}));
  EXPECT_EQ(s.count_referencing("TICKET", 1, 100).value(), Counts{});
  EXPECT_EQ(s.payloads_referencing("DUPLICATA", 2).value().size(), 2u);
  EXPECT_EQ(s.payloads_referencing("AVOIR", 2).value().size(), 1u);
  EXPECT_EQ(s.payloads_referencing("AVOIR", 1).value().size(), 0u);
  EXPECT_EQ(s.sales_and_refunds_since("2026-12-16T10:00:00Z").value().size(), 4u);
  EXPECT_EQ(s.sales_and_refunds_since("2026-12-16T10:00:01Z").value().size(), 0u);
}

// Receipt pages count each sale's re-prints in one go; re-prints of sales
// outside the page do not leak into it.
class ReceiptCountsTest : public JournalTest {};

TEST_F(ReceiptCountsTest, PageCountsEachSalesReprints) {
  std::vector<std::uint64_t> sales;
  for (int i = 0; i < 5; ++i) sales.push_back(sell_simple("s" + std::to_string(i), {line(100 + i)}, 100 + i));
  for (std::size_t i : {1u, 3u, 3u, 4u, 0u, 3u})
    ASSERT_TRUE(marlune::journal::fiscal_record_duplicate(state, "biz", sales[i]));
  auto page = marlune::journal::fiscal_list_receipts(state, "biz", 3, sales[4]);  // sales 3, 2, 1
  ASSERT_TRUE(page) << marlune::to_wire(page.error());
  ASSERT_EQ(page->size(), 3u);
  EXPECT_EQ((*page)[0].seq, sales[3]);
  EXPECT_EQ((*page)[0].duplicates, 3u);
  EXPECT_EQ((*page)[1].duplicates, 0u);
  EXPECT_EQ((*page)[2].duplicates, 1u);
  EXPECT_EQ(marlune::journal::fiscal_get_receipt(state, "biz", sales[3]).value().summary.duplicates, 3u);
  auto next = marlune::journal::fiscal_record_duplicate(state, "biz", sales[3]);
  ASSERT_TRUE(next) << marlune::to_wire(next.error());
  EXPECT_EQ(next->duplicate_no, 4u);
}

// The settings and their SETTINGS_CHANGED row are one write: a failing log
// insert leaves the settings as they were.
TEST_F(ReceiptCountsTest, AtkSettingsChangeCommitsWithItsLogRow) {
  onboard();
  auto before = state.atk_status("biz").value().to_json().dump();
  auto r = state.with_store("biz", [](marlune::journal::store::FiscalStore& s) -> marlune::Result<int> {
    auto ok = marlune::journal::store::sql::exec(
        s.handle(),
        "CREATE TEMP TRIGGER refuse_log BEFORE INSERT ON main.atk_log BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    if (!ok) return std::unexpected(ok.error());
    return 0;
  });
  ASSERT_TRUE(r && *r);
  auto changed = marlune::journal::fiscal_atk_update_settings(state, "biz", {.location = "Peja"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(marlune::to_wire(changed.error()), "disk full");
  EXPECT_EQ(state.atk_status("biz").value().to_json().dump(), before);
  EXPECT_TRUE(marlune::journal::fiscal_atk_log(state, "biz", 10).value().empty());
}

}  // namespace
