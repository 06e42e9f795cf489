// The coupon and log tables of the fiscal database, on one real SQLCipher file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/atk_tables.hpp"
#include "journal/store.hpp"

namespace {

namespace fs = std::filesystem;
using marlune::journal::coupons::Column;
using marlune::journal::coupons::CouponRow;
using marlune::journal::store::FiscalStore;
using Pair = std::pair<std::uint64_t, std::uint64_t>;

// Exercises numbering, uniqueness, status changes, listing and logging by calling FiscalStore
// directly, with no till and no journal entries behind the rows. Tests build coupons with row(),
// store them with insert() and compare what the store reads back; err() turns a result into text
// so that a failed comparison shows the database's message. The open store is shared static state,
// and SetUp empties both tables before each test, so no test may rely on rows left by another.
template <class T>
std::string err(const marlune::Result<T>& e) {
  return e ? std::string("<ok>") : marlune::to_wire(e.error());
}

// One database for the whole suite (opening costs the key derivation); each
// test empties the two tables first.
class AtkStoreTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time in separate directories, and
  // remove_all clears what an earlier process with the same id may have left. The directory need
  // not be created here, since FiscalStore::open creates missing parents.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("marlune-atkstore-" + std::to_string(::getpid())));
    fs::remove_all(*dir_);
    auto s = FiscalStore::open(*dir_ / "fiscal.db", "atk-store-key");
    ASSERT_TRUE(s) << marlune::to_wire(s.error());
    store_ = new FiscalStore(std::move(*s));
  }
  // The store goes first, so its connection is closed before the database files are removed. If
  // opening failed, store_ is still null and deleting it does nothing.
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
    fs::remove_all(*dir_);
    delete dir_;
  }
  // Plain deletes work on these two tables because only the journal has triggers that refuse them.
  void SetUp() override {
    ASSERT_TRUE(marlune::journal::store::sql::exec(store_->handle(), "DELETE FROM atk_coupons; DELETE FROM atk_log;"));
  }

  // Derives the identifying values from n, so a test can call row(n) again to get the ids of a
  // stored row instead of keeping it. For n = 3 that gives seq 103, coupon id 70000000003 and
  // total 3750. daily_no also equals n, whatever the date, so a row meant to start a new day must
  // set it afterwards.
  static CouponRow row(std::uint64_t n, std::string status = "PENDING", std::string bd = "2026-12-16",
                       std::string env = "TEST") {
    CouponRow r;
    r.n = n;
    r.seq = 100 + n;
    r.coupon_id = 70'000'000'000 + n;
    r.kind = "SALE";
    r.verification_no = std::to_string(1'000'000'000'000'000 + n);
    r.business_date = std::move(bd);
    r.daily_no = n;
    r.ts = "2026-12-16T10:00:0" + std::to_string(n % 10) + "Z";
    r.total = 1250 * static_cast<std::int64_t>(n);
    r.env = std::move(env);
    r.details = "ZGV0YWlscw==";
    r.signature = "c2ln";
    r.qr = "cXI=|c2ln";
    r.status = std::move(status);
    return r;
  }
  // A failed assertion here returns from this helper only; the calling test continues and fails on
  // its own checks.
  static void insert(const CouponRow& r) { ASSERT_EQ(err(store_->atk_insert(r)), "<ok>"); }
  static std::vector<std::uint64_t> ns(const std::vector<CouponRow>& rows) {
    std::vector<std::uint64_t> out;
    for (const auto& r : rows) out.push_back(r.n);
    return out;
  }

  static inline fs::path* dir_ = nullptr;
  static inline FiscalStore* store_ = nullptr;
};

TEST_F(AtkStoreTest, EmptyTables) {
  EXPECT_EQ(store_->atk_counts().value(), Pair(0, 0));
  // The pair is the next n over the whole table, then the next daily number for the given date.
  // Both start at 1.
  EXPECT_EQ(store_->atk_next_numbers("2026-12-16").value(), Pair(1, 1));
  EXPECT_EQ(store_->atk_last_error().value(), std::nullopt);
  EXPECT_EQ(store_->atk_next_pending("TEST").value(), std::nullopt);
  EXPECT_TRUE(store_->atk_list(10, false).value().empty());
  EXPECT_TRUE(store_->atk_log_rows(10).value().empty());
  EXPECT_EQ(store_->atk_one(Column::Seq, 1).value(), std::nullopt);
}

TEST_F(AtkStoreTest, RowRoundTripsAndLookupsByFixedColumns) {
  auto sale = row(1);
  insert(sale);
  auto ret = row(2);
  ret.kind = "RETURN";
  ret.ref_coupon_id = sale.coupon_id;
  // Amounts are signed: a return is stored with a negative total and must come back unchanged.
  ret.total = -400;
  insert(ret);

  EXPECT_EQ(store_->atk_one(Column::Seq, sale.seq).value(), sale);
  EXPECT_EQ(store_->atk_one(Column::CouponId, ret.coupon_id).value(), ret);
  // A seq is not a coupon id: the column chosen decides.
  EXPECT_EQ(store_->atk_one(Column::CouponId, sale.seq).value(), std::nullopt);
  // SQLite integers are signed 64-bit, so this value cannot be in the column. The lookup answers
  // no row instead of an error, and the mark operations below treat such an id in the same way.
  EXPECT_EQ(store_->atk_one(Column::Seq, UINT64_MAX).value(), std::nullopt);

  // The mark operations on an id the table lacks change nothing.
  EXPECT_TRUE(store_->atk_mark_sent(42, "tx", "2026-12-16T11:00:00Z"));
  EXPECT_TRUE(store_->atk_mark_failed(42, "x"));
  EXPECT_TRUE(store_->atk_mark_rejected(UINT64_MAX, "x"));
  EXPECT_EQ(store_->atk_one(Column::Seq, sale.seq).value(), sale);
}

TEST_F(AtkStoreTest, SecondRowForOneSeqOrNumberIsRefusedAndFirstStays) {
  auto first = row(1);
  insert(first);
  struct Case {
    const char* what;
    CouponRow r;
  };
  // Each case takes a fresh row and copies a single unique value from the first one, so only that
  // column's constraint can refuse it.
  auto same_seq = row(2);
  same_seq.seq = first.seq;
  auto same_n = row(3);
  same_n.n = 1;
  auto same_id = row(4);
  same_id.coupon_id = first.coupon_id;
  auto same_vno = row(5);
  same_vno.verification_no = first.verification_no;
  for (const auto& c :
       {Case{"seq", same_seq}, Case{"n", same_n}, Case{"coupon_id", same_id}, Case{"verification_no", same_vno}}) {
    SCOPED_TRACE(c.what);
    auto r = store_->atk_insert(c.r);
    ASSERT_FALSE(r);
    EXPECT_NE(marlune::to_wire(r.error()).find("UNIQUE constraint failed"), std::string::npos)
        << marlune::to_wire(r.error());
  }
  // Comparing the complete list shows both that no refused row was stored and that the first row
  // was not replaced or altered.
  EXPECT_EQ(store_->atk_list(10, false).value(), std::vector<CouponRow>{first});
}

TEST_F(AtkStoreTest, NumbersCountEveryRowAndRestartPerBusinessDate) {
  for (std::uint64_t n = 1; n <= 4; ++n) insert(row(n));
  // A dropped coupon of another environment still takes up its numbers: with rows 1 to 5 on this
  // date, both counters continue at 6. The next date keeps the overall 6 but starts again at daily
  // number 1.
  insert(row(5, "DROPPED", "2026-12-16", "PROD"));
  EXPECT_EQ(store_->atk_next_numbers("2026-12-16").value(), Pair(6, 6));
  EXPECT_EQ(store_->atk_next_numbers("2026-12-17").value(), Pair(6, 1));
  auto next_day = row(6, "SENT", "2026-12-17");
  next_day.daily_no = 1;
  insert(next_day);
  EXPECT_EQ(store_->atk_next_numbers("2026-12-17").value(), Pair(7, 2));
  EXPECT_EQ(store_->atk_next_numbers("").value(), Pair(7, 1));
}

TEST_F(AtkStoreTest, StatusChangesCountsAndLastError) {
  for (std::uint64_t n = 1; n <= 4; ++n) insert(row(n));
  // 1 never tried, 2 failed once, 3 refused, 4 accepted.
  ASSERT_TRUE(store_->atk_mark_failed(row(2).coupon_id, "connect timeout"));
  ASSERT_TRUE(store_->atk_mark_rejected(row(3).coupon_id, "HTTP 400: bad coupon"));
  ASSERT_TRUE(store_->atk_mark_failed(row(4).coupon_id, "first try lost"));
  // Sending counts as an attempt too, so row 4 ends with two. It also clears the error text of the
  // earlier failure, and the transaction id may be missing.
  ASSERT_TRUE(store_->atk_mark_sent(row(4).coupon_id, std::nullopt, "2026-12-16T11:00:00Z"));

  // The counts are pending, then rejected: rows 1 and 2 are pending and row 3 is rejected. The
  // last error is row 2's text although row 3 was marked later, and row 4's text no longer exists.
  EXPECT_EQ(store_->atk_counts().value(), Pair(2, 1));
  EXPECT_EQ(store_->atk_last_error().value(), "connect timeout");

  auto r2 = store_->atk_one(Column::Seq, row(2).seq).value().value();
  EXPECT_EQ(r2.status, "PENDING");
  EXPECT_EQ(r2.attempts, 1u);
  auto r4 = store_->atk_one(Column::Seq, row(4).seq).value().value();
  EXPECT_EQ(r4.status, "SENT");
  EXPECT_EQ(r4.attempts, 2u);
  EXPECT_EQ(r4.error, std::nullopt);
  EXPECT_EQ(r4.transaction_id, std::nullopt);
  EXPECT_EQ(r4.sent_ts, "2026-12-16T11:00:00Z");
  // Taking row 2 out of the pending rows leaves the requeued row 3 as the only one with an error
  // text, which the next last-error check depends on.
  ASSERT_TRUE(store_->atk_mark_sent(row(2).coupon_id, "TX-9", "2026-12-16T11:01:00Z"));
  EXPECT_EQ(store_->atk_one(Column::Seq, row(2).seq).value().value().transaction_id, "TX-9");

  // A requeued refusal keeps its text and attempts and is the oldest error.
  EXPECT_EQ(store_->atk_requeue_rejected().value(), 1u);
  auto r3 = store_->atk_one(Column::Seq, row(3).seq).value().value();
  EXPECT_EQ(r3.status, "PENDING");
  EXPECT_EQ(r3.attempts, 1u);
  EXPECT_EQ(store_->atk_last_error().value(), "HTTP 400: bad coupon");
  EXPECT_EQ(store_->atk_counts().value(), Pair(2, 0));

  // The lowest pending n is offered first, and only within the environment asked for. Row 1 is a
  // TEST coupon, so PROD has nothing to send.
  EXPECT_EQ(store_->atk_next_pending("TEST").value().value().n, 1u);
  EXPECT_EQ(store_->atk_next_pending("PROD").value(), std::nullopt);

  // Rows 1 and 3 are the ones still open. Once dropped they leave the counts, the last error and
  // the sending queue, so a second call finds nothing to change.
  EXPECT_EQ(store_->atk_drop_open().value(), 2u);
  EXPECT_EQ(store_->atk_counts().value(), Pair(0, 0));
  EXPECT_EQ(store_->atk_last_error().value(), std::nullopt);
  EXPECT_EQ(store_->atk_next_pending("TEST").value(), std::nullopt);
  EXPECT_EQ(store_->atk_drop_open().value(), 0u);
}

TEST_F(AtkStoreTest, ListNewestFirstAndOpenOnly) {
  const char* statuses[] = {"SENT", "PENDING", "DROPPED", "REJECTED", "SENT", "DROPPED", "PENDING", "SENT", "REJECTED"};
  for (std::uint64_t n = 1; n <= 9; ++n) insert(row(n, statuses[n - 1]));
  // Open means PENDING or REJECTED, here rows 2, 4, 7 and 9. The limit applies after that filter:
  // three open rows are returned, not the open ones among the newest three.
  EXPECT_EQ(ns(store_->atk_list(3, true).value()), (std::vector<std::uint64_t>{9, 7, 4}));
  EXPECT_EQ(ns(store_->atk_list(100, true).value()), (std::vector<std::uint64_t>{9, 7, 4, 2}));
  EXPECT_EQ(ns(store_->atk_list(2, false).value()), (std::vector<std::uint64_t>{9, 8}));
  // The store takes a limit of 0 literally. Raising it to 1 happens in the fiscal_atk_coupons
  // function above it.
  EXPECT_TRUE(store_->atk_list(0, false).value().empty());
}

TEST_F(AtkStoreTest, LogNewestFirstWithCouponColumnsAndNullDetail) {
  auto c = row(3);
  ASSERT_TRUE(store_->atk_log("2026-12-16T10:00:00Z", "ONBOARDED", nullptr, "TEST 1-2-3"));
  // The coupon only supplies its id and total, 3 * 1250 = 3750. It was never inserted, so a log
  // row does not need a stored coupon.
  ASSERT_TRUE(store_->atk_log("2026-12-16T10:01:00Z", "SENT", &c, ""));
  ASSERT_TRUE(store_->atk_log("2026-12-16T10:02:00Z", "COUPON_ERROR", nullptr, "entry 9: ATK: entry has no lines"));

  auto rows = store_->atk_log_rows(2).value();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].event, "COUPON_ERROR");
  EXPECT_EQ(rows[1].to_json().dump(),
            R"({"ts":"2026-12-16T10:01:00Z","event":"SENT","couponId":70000000003,"total":3750,"detail":null})");
  EXPECT_EQ(store_->atk_log_rows(10).value().back().to_json().dump(),
            R"({"ts":"2026-12-16T10:00:00Z","event":"ONBOARDED","couponId":null,"total":null,"detail":"TEST 1-2-3"})");
  EXPECT_TRUE(store_->atk_log_rows(0).value().empty());
}

TEST_F(AtkStoreTest, UnreadableRowFailsTheWholeRead) {
  insert(row(1));
  // The column has no range check, so the database accepts -1. The refusal comes when the row is
  // read, and the error names the column.
  ASSERT_TRUE(marlune::journal::store::sql::exec(store_->handle(), "UPDATE atk_coupons SET daily_no = -1 WHERE n = 1"));
  auto one = store_->atk_one(Column::Seq, row(1).seq);
  ASSERT_FALSE(one);
  EXPECT_NE(marlune::to_wire(one.error()).find("daily_no"), std::string::npos) << marlune::to_wire(one.error());
  // One unreadable row makes the list an error; it is not skipped, so a caller never gets a
  // shortened list that looks complete.
  EXPECT_FALSE(store_->atk_list(10, false));
}

}  // namespace
