// Coupons recorded for journal entries, on a real encrypted journal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include "atk/coupon.hpp"
#include "journal/coupon_record.hpp"
#include "journal/store.hpp"

namespace {

namespace fs = std::filesystem;
using fiscal_core::sig::TillKey;
using marlune::journal::AtkReceipt;
using marlune::journal::coupons::Column;
using marlune::journal::store::FiscalStore;
using nlohmann::json;

// Branch, business and POS number return in the expected `sef_id`, "2-810000001-3".
marlune::atk::coupon::Config test_config() {
  return {.env = "TEST",
          .business_id = 810000001,
          .branch_id = 2,
          .pos_id = 3,
          .application_id = 4,
          .business_name = "Shop",
          .location = "Prishtina",
          .zero_group = "C",
          .unit = "EA",
          .item_type = "G"};
}

class RecordTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run at the same time in separate
  // directories. Leftovers of an earlier process with the same id are removed first, because the
  // journal has to start empty.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("marlune-atkrec-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    auto s = FiscalStore::open(dir_ / "fiscal.db", "record-test-key");
    ASSERT_TRUE(s) << marlune::to_wire(s.error());
    store_.emplace(std::move(*s));
    // The chain starts from the public half of the key that append() signs with. The till number
    // below leads every coupon number: till 1 begins at 10'000'000'001, till 7 at 70'000'000'001.
    ASSERT_TRUE(store().set_genesis(fiscal_core::chain::genesis("till-1", till_key_.spki_der())));
    ASSERT_TRUE(store().set_meta("tillId", "till-1"));
    ASSERT_TRUE(store().set_meta("tillNumber", "1"));
  }
  void TearDown() override {
    // The store has to be closed before its files are deleted.
    store_.reset();
    fs::remove_all(dir_);
  }

  FiscalStore& store() { return *store_; }
  // Writes the settings only and no `atk.fromSeq`, so entries made earlier are not shut out until
  // a test sets a start point.
  void onboard() { ASSERT_TRUE(store().set_meta("atk.config", marlune::atk::coupon::config_text(test_config()))); }

  // Appends an entry of `kind` with a one-line body; answers its seq.
  std::uint64_t append(const char* kind, const char* doc_type, const std::string& bd, json extra = json::object()) {
    // The store hands the callback the sequence number, document number and time, and signs the
    // body that comes back. The time is the same for all entries; only the business date varies.
    auto r = store().append_signed(
        till_key_, kind, doc_type, std::nullopt, "2026-12-16T09:05:03Z",
        [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
          auto p = marlune::journal::store::envelope({.kind = kind,
                                                      .doc_type = doc_type,
                                                      .till_id = "till-1",
                                                      .till_no = 1,
                                                      .seq = seq,
                                                      .doc_no = dn,
                                                      .ts = ts,
                                                      .business_date = bd,
                                                      .app_version = "0.1.0"});
          // The amounts agree with each other: 250 times 2000 thousandths is 500, and 18% of the
          // base 424 is 76 after rounding, which again adds up to 500.
          p["lines"] = json::array({{{"lbl", "Tea"}, {"pu", 250}, {"q", 2000}, {"ttc", 500}, {"vr", 1800}}});
          p["vat"] = json::array({{{"vr", 1800}, {"base", 424}, {"tva", 76}}});
          p["tot"] = {{"ttc", 500}, {"tva", 76}, {"ht", 424}, {"disc", 0}};
          p["pay"] = json::array({{{"m", "CASH"}, {"a", 500}}});
          p["op"] = {{"id", "7"}, {"n", "Ana"}};
          // Copied last, so an extra field can also replace one of those above.
          for (auto& [k, v] : extra.items()) p[k] = v;
          return p;
        });
    EXPECT_TRUE(r) << marlune::to_wire(r.error());
    // ASSERT can't be used in a function that returns a value, so a failed append is reported by
    // the EXPECT and answers 0.
    return r ? r->seq : 0;
  }
  std::uint64_t sale(const std::string& bd = "2026-12-16") { return append("SALE", "TICKET", bd); }
  // The refund repeats the sale's amounts; what ties it to the sale is `ref.seq`.
  std::uint64_t refund(std::uint64_t of) {
    return append("REFUND", "AVOIR", "2026-12-16", {{"ref", {{"seq", of}, {"dt", "TICKET"}}}});
  }

  // An error and "no coupon" both answer nullopt, but the error has already failed the test
  // through the EXPECT, so it can't pass for the other.
  std::optional<AtkReceipt> recorded(std::uint64_t seq, bool cancel = false) {
    auto r = marlune::journal::record(store(), atk_key_, seq, cancel);
    EXPECT_TRUE(r) << marlune::to_wire(r.error());
    return r ? *r : std::nullopt;
  }
  std::size_t coupon_rows() { return store().atk_list(1000, false).value().size(); }

  fs::path dir_;
  std::optional<FiscalStore> store_;
  // Two separate keys: one signs the journal entries, the other is given to record() for the
  // coupons.
  TillKey till_key_ = TillKey::generate();
  TillKey atk_key_ = TillKey::generate();
};

// Coupon numbers run on without a break while daily numbers start again at 1 with each business
// date. The third coupon is therefore 10'000'000'003 with daily number 1, although its time is the
// same as that of the first.
TEST_F(RecordTest, SaleCouponNumbersViewAndIdempotence) {
  onboard();
  const auto first = sale("2026-12-16");
  const auto same_day = sale("2026-12-16");
  const auto next_day = sale("2026-12-17");

  auto a = recorded(first).value();
  EXPECT_EQ(a.coupon_id, 10'000'000'001u);
  EXPECT_EQ(a.daily_no, 1u);
  EXPECT_EQ(a.kind, "SALE");
  EXPECT_EQ(a.status, "PENDING");
  EXPECT_TRUE(a.offline);
  EXPECT_EQ(a.attempts, 0u);
  EXPECT_EQ(a.sef_id, "2-810000001-3");
  EXPECT_EQ(a.total, 500);
  EXPECT_EQ(a.ts, "2026-12-16T09:05:03Z");
  ASSERT_EQ(a.verification_no.size(), 16u);
  EXPECT_EQ(a.verification_no.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(a.qr.find('|'), std::string::npos);
  ASSERT_FALSE(a.qr_modules.empty());
  EXPECT_EQ(a.qr_modules.size(), a.qr_modules.front().size());

  // The keys are compared as a list, so their order is fixed as well, and fields without a value
  // stay in as null.
  const auto view = a.to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"seq", "couponId", "kind", "verificationNo", "dailyNo", "ts", "total",
                                            "sefId", "qr", "qrModules", "status", "offline", "transactionId", "error",
                                            "attempts", "sentTs", "reference"}));
  EXPECT_TRUE(view["reference"].is_null());

  // Again for the same entry: the stored coupon, nothing new.
  EXPECT_EQ(recorded(first), a);
  EXPECT_EQ(coupon_rows(), 1u);

  EXPECT_EQ(recorded(same_day).value().daily_no, 2u);
  auto c = recorded(next_day).value();
  EXPECT_EQ(c.coupon_id, 10'000'000'003u);
  EXPECT_EQ(c.daily_no, 1u);

  // The row holds what was signed, for the environment of the settings.
  auto row = store().atk_one(Column::Seq, first).value().value();
  EXPECT_EQ(row.env, "TEST");
  EXPECT_EQ(row.business_date, "2026-12-16");
  EXPECT_EQ(row.ref_coupon_id, std::nullopt);
  EXPECT_FALSE(row.details.empty());
  EXPECT_FALSE(row.signature.empty());
}

// Both refunds are of the same sale and have the same kind of body. Only the `cancel` argument
// makes one a CANCEL and the other a RETURN, and both refer to the sale's coupon.
TEST_F(RecordTest, CancellationAndReturnReferenceTheSaleCoupon) {
  onboard();
  ASSERT_TRUE(store().set_meta("tillNumber", "7"));
  // Eleven earlier coupons, set aside; numbers are never reused.
  for (std::uint64_t n = 1; n <= 11; ++n) {
    // Inserted directly, without journal entries; the sequence numbers from 1001 on stay clear of
    // the real ones. Dropped rows still count, so the next number is 12. Their business date is
    // the day before, so the sale still gets daily number 1.
    marlune::journal::coupons::CouponRow r;
    r.n = n;
    r.seq = 1000 + n;
    r.coupon_id = 70'000'000'000 + n;
    r.kind = "SALE";
    r.verification_no = "v" + std::to_string(n);
    r.daily_no = n;
    r.business_date = "2026-12-15";
    r.status = "DROPPED";
    ASSERT_TRUE(store().atk_insert(r));
  }
  const auto s = sale();
  auto sold = recorded(s).value();
  EXPECT_EQ(sold.coupon_id, 70'000'000'012u);

  const auto cancel = refund(s);
  auto c = recorded(cancel, true).value();
  EXPECT_EQ(c.kind, "CANCEL");
  EXPECT_EQ(store().atk_one(Column::Seq, cancel).value().value().ref_coupon_id, 70'000'000'012u);
  ASSERT_TRUE(c.reference);
  // Number, daily number and time are those of the sale's coupon, not of the cancellation.
  EXPECT_EQ(c.to_json()["reference"].dump(), R"({"couponId":70000000012,"dailyNo":1,"ts":"2026-12-16T09:05:03Z"})");

  const auto ret = refund(s);
  auto r = recorded(ret, false).value();
  EXPECT_EQ(r.kind, "RETURN");
  EXPECT_EQ(r.reference->coupon_id, 70'000'000'012u);
}

// Getting no coupon is a normal result here and not an error: record() answers an empty optional,
// and no row is added to the coupons or to the log.
TEST_F(RecordTest, EntriesThatGetNoCoupon) {
  const auto before_onboarding = sale();
  // Not onboarded: nothing, nothing stored.
  EXPECT_EQ(recorded(before_onboarding), std::nullopt);
  EXPECT_EQ(coupon_rows(), 0u);

  onboard();
  const auto at = sale();
  // The start point itself is excluded: entry `at` gets no coupon, and the next one does.
  ASSERT_TRUE(store().set_meta("atk.fromSeq", std::to_string(at)));
  const auto after = sale();
  EXPECT_EQ(recorded(at), std::nullopt);
  EXPECT_TRUE(recorded(after));

  // A refund of a sale made before onboarding, a duplicate, an unknown seq.
  const auto old_refund = refund(before_onboarding);
  const auto dup = append("DUPLICATE", "DUPLICATA", "2026-12-16");
  for (std::uint64_t seq : {old_refund, dup, std::uint64_t{999}}) {
    SCOPED_TRACE(seq);
    EXPECT_EQ(recorded(seq), std::nullopt);
    EXPECT_EQ(marlune::journal::record_after_commit(store(), atk_key_, seq, false), std::nullopt);
  }
  EXPECT_EQ(coupon_rows(), 1u);
  EXPECT_TRUE(store().atk_log_rows(10).value().empty());

  // Without the client key nothing is attempted.
  const auto no_key = sale();
  // This entry lies after the start point and would get a coupon; the absent key alone prevents
  // it.
  EXPECT_EQ(marlune::journal::record_after_commit(store(), std::nullopt, no_key, false), std::nullopt);
  EXPECT_EQ(coupon_rows(), 1u);
}

// The same failure through both ways in: record() returns the error, while record_after_commit()
// answers nullopt and leaves the text in a COUPON_ERROR row of the log. The sale's entry is
// already in the journal by then.
TEST_F(RecordTest, TillNumbersOutsideTheRangeExhaustTheNumbers) {
  onboard();
  for (const char* till : {"0", "900001"}) {
    SCOPED_TRACE(till);
    ASSERT_TRUE(store().atk_log_rows(1).has_value());
    ASSERT_TRUE(store().set_meta("tillNumber", till));
    const auto s = sale();
    auto r = marlune::journal::record(store(), atk_key_, s, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), "ATK: coupon numbers exhausted for this till");

    EXPECT_EQ(marlune::journal::record_after_commit(store(), atk_key_, s, false), std::nullopt);
    // A limit of 1 gives the newest row, so the second round sees its own entry and not that of
    // the first.
    auto log = store().atk_log_rows(1).value();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].event, "COUPON_ERROR");
    EXPECT_EQ(log[0].detail, "entry " + std::to_string(s) + ": ATK: coupon numbers exhausted for this till");
    EXPECT_EQ(log[0].coupon_id, std::nullopt);
  }
  EXPECT_EQ(coupon_rows(), 0u);
  // No number was used up.
  EXPECT_EQ(store().atk_next_numbers("2026-12-16").value(), (std::pair<std::uint64_t, std::uint64_t>(1, 1)));

  // A till number that can't be read at all counts as no registration, unlike a number outside the
  // range.
  ASSERT_TRUE(store().set_meta("tillNumber", "x1"));
  auto r = marlune::journal::record(store(), atk_key_, sale(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "NOT_REGISTERED");
}

// Part of the view comes from the row and part from the settings of the moment. Status, error,
// attempts and QR text follow the row, while `sef_id` is put together again from the current
// settings.
TEST_F(RecordTest, ViewFollowsTheRowAndTheCurrentSettings) {
  onboard();
  const auto s = sale();
  auto a = recorded(s).value();
  auto cid = a.coupon_id;
  ASSERT_TRUE(store().atk_mark_rejected(cid, "HTTP 400: bad"));
  auto rejected = marlune::journal::stored_coupon(store(), s).value().value();
  EXPECT_EQ(rejected.status, "REJECTED");
  // A rejected coupon still counts as offline; only being sent ends that.
  EXPECT_TRUE(rejected.offline);
  EXPECT_EQ(rejected.error, "HTTP 400: bad");

  ASSERT_TRUE(store().atk_mark_sent(cid, "TX-1", "2026-12-16T10:00:00Z"));
  auto settings = test_config();
  settings.pos_id = 9;
  ASSERT_TRUE(store().set_meta("atk.config", marlune::atk::coupon::config_text(settings)));
  auto sent = marlune::journal::stored_coupon(store(), s).value().value();
  EXPECT_FALSE(sent.offline);
  EXPECT_EQ(sent.transaction_id, "TX-1");
  EXPECT_EQ(sent.sent_ts, "2026-12-16T10:00:00Z");
  // The rejection and the successful sending each count as one attempt.
  EXPECT_EQ(sent.attempts, 2u);
  // Takes the new POS number, while the QR text below stays as it was first stored.
  EXPECT_EQ(sent.sef_id, "2-810000001-9");
  EXPECT_EQ(sent.qr, a.qr);

  // A QR text no version holds: no modules, everything else there.
  auto row = store().atk_one(Column::Seq, s).value().value();
  // Changed only in this copy and passed to receipt_from() directly; the stored row keeps its
  // text. The largest QR version holds 7089 characters, and that only for digits.
  row.qr = std::string(8000, 'x');
  auto big = marlune::journal::receipt_from(store(), settings, row).value();
  EXPECT_TRUE(big.qr_modules.empty());
  EXPECT_EQ(big.to_json().size(), 17u);
}

// Takes digits with an optional leading plus, up to 18446744073709551615, which is 2^64 - 1. One
// more overflows and gives no value, as do a sign without digits, a minus, a blank, a decimal
// point and empty text.
TEST(MetaSeq, ReadsUnsignedDecimalOrZero) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  for (auto c : {Case{"42", 42}, Case{"+7", 7}, Case{"18446744073709551615", UINT64_MAX},
                 Case{"18446744073709551616", std::nullopt}, Case{"-1", std::nullopt}, Case{"", std::nullopt},
                 Case{"+", std::nullopt}, Case{" 1", std::nullopt}, Case{"1.0", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(marlune::journal::parse_unsigned(c.text), c.want);
  }
}

}  // namespace
