// The tax-authority tables of the fiscal database: coupons (outbox and archive)
// and the link's event log, on the store's own connection.
#include <cstdint>
#include <limits>
#include <utility>

#include <sqlite3.h>

#include "journal/atk_tables.hpp"
#include "journal/store.hpp"

namespace marlune::journal::coupons {

// ordered_json keeps the keys in the order written here. An unset optional becomes null, so the
// object has all five keys for every row. Both branches of each choice are wrapped in ordered_json
// because the conditional operator needs a common type.
nlohmann::ordered_json LogRow::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ts"] = ts;
  j["event"] = event;
  j["couponId"] = coupon_id ? nlohmann::ordered_json(*coupon_id) : nlohmann::ordered_json(nullptr);
  j["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
  j["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  return j;
}

// Reads the row the statement stands on, without stepping it. Columns are taken by position, 0 to
// 18, so a query passed here must select them in the order of MARLUNE_COUPON_COLUMNS; a column
// added or moved there has to be changed here too.
Result<CouponRow> coupon(const marlune::sqlite::Statement& st) {
  CouponRow r;
  auto u64 = [&](int col, std::uint64_t& out) -> Result<void> {
    auto v = st.column_u64(col);
    if (!v) return std::unexpected(v.error());
    out = *v;
    return {};
  };
  auto text = [&](int col, std::string& out) -> Result<void> {
    auto v = st.column_text(col);
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  };
  // NULL leaves the optional unset, while an empty text is kept as a present, empty value.
  auto opt_text = [&](int col, std::optional<std::string>& out) -> Result<void> {
    if (st.is_null(col)) return {};
    std::string v;
    if (auto t = text(col, v); !t) return t;
    out = std::move(v);
    return {};
  };
  Result<void> ok;
  // Each read stores its outcome in `ok` and the first failure returns at once, so a partly filled
  // row never reaches the caller.
  if (ok = u64(0, r.n); !ok) return std::unexpected(ok.error());
  if (ok = u64(1, r.seq); !ok) return std::unexpected(ok.error());
  if (ok = u64(2, r.coupon_id); !ok) return std::unexpected(ok.error());
  if (ok = text(3, r.kind); !ok) return std::unexpected(ok.error());
  if (!st.is_null(4)) {
    std::uint64_t ref = 0;
    if (ok = u64(4, ref); !ok) return std::unexpected(ok.error());
    r.ref_coupon_id = ref;
  }
  if (ok = text(5, r.verification_no); !ok) return std::unexpected(ok.error());
  if (ok = text(6, r.business_date); !ok) return std::unexpected(ok.error());
  if (ok = u64(7, r.daily_no); !ok) return std::unexpected(ok.error());
  if (ok = text(8, r.ts); !ok) return std::unexpected(ok.error());
  // Read as signed, unlike the numbers around it, so a negative total comes back as it was stored.
  auto total = st.column_i64(9);
  if (!total) return std::unexpected(total.error());
  r.total = *total;
  if (ok = text(10, r.env); !ok) return std::unexpected(ok.error());
  if (ok = text(11, r.details); !ok) return std::unexpected(ok.error());
  if (ok = text(12, r.signature); !ok) return std::unexpected(ok.error());
  if (ok = text(13, r.qr); !ok) return std::unexpected(ok.error());
  if (ok = text(14, r.status); !ok) return std::unexpected(ok.error());
  if (ok = opt_text(15, r.transaction_id); !ok) return std::unexpected(ok.error());
  if (ok = opt_text(16, r.error); !ok) return std::unexpected(ok.error());
  if (ok = u64(17, r.attempts); !ok) return std::unexpected(ok.error());
  if (ok = opt_text(18, r.sent_ts); !ok) return std::unexpected(ok.error());
  return r;
}

}  // namespace marlune::journal::coupons

namespace marlune::journal::store {

namespace {

using coupons::CouponRow;
using sql::Statement;

// A macro and not a constant, because the compiler joins adjacent string literals: each query adds
// its WHERE or ORDER BY directly behind it. The column order is the one coupons::coupon() reads by
// position.
#define MARLUNE_COUPON_COLUMNS                                                                                \
  "SELECT n, seq, coupon_id, kind, ref_coupon_id, verification_no, business_date, daily_no, ts, total, env, " \
  "details, signature, qr, status, transaction_id, error, attempts, sent_ts FROM atk_coupons"

// SQLite integers are signed 64-bit, so 9223372036854775807 is the largest id or sequence number a
// row can hold. The methods below compare against it before they bind a caller's number.
constexpr std::uint64_t kMaxInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Steps the statement to its end and keeps the query's order. No rows give an empty vector; one
// unreadable row fails the whole list and drops the rows read before it.
Result<std::vector<CouponRow>> coupons(Statement& st) {
  std::vector<CouponRow> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto row = coupons::coupon(st);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

// Steps once and ignores further rows, so where several can match, the query's own ORDER BY has to
// put the wanted one first. No row is an empty optional, not an error.
Result<std::optional<CouponRow>> first_coupon(Statement& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<CouponRow>{};
  auto row = coupons::coupon(st);
  if (!row) return std::unexpected(row.error());
  return std::optional<CouponRow>(std::move(*row));
}

// sqlite3_changes64 reports on the connection's latest completed write, so it is read directly
// after the run, before another statement can replace the count. It counts the rows the WHERE
// matched, even if their values stayed the same.
Result<std::uint64_t> changes_of(sqlite3* db, Statement& st) {
  MARLUNE_TRY(st.run());
  return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

// Stands in for `bind` in update() when the text has no parameters.
Result<void> no_binds(Statement&) { return {}; }

// Runs an UPDATE bound by `bind` and answers the number of rows it changed.
template <class Bind>
Result<std::uint64_t> update(sqlite3* db, std::string_view text, Bind&& bind) {
  // The statement is prepared for this call alone, outside the store's cache. An error from `bind`
  // returns before the run, so the table is untouched by a half-bound statement.
  auto st = Statement::prepare(db, text);
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(bind(*st));
  return changes_of(db, *st);
}

}  // namespace

// Both counts come from one statement and so from one state of the table. SENT and DROPPED coupons
// are in neither: 3 PENDING, 1 REJECTED and 10 SENT rows give (3, 1).
Result<std::pair<std::uint64_t, std::uint64_t>> FiscalStore::atk_counts() const {
  auto st = Statement::prepare(db_,
                               "SELECT (SELECT COUNT(*) FROM atk_coupons WHERE status = 'PENDING'), "
                               "(SELECT COUNT(*) FROM atk_coupons WHERE status = 'REJECTED')");
  if (!st) return std::unexpected(st.error());
  // A SELECT of two scalar subqueries without a FROM yields exactly one row, so only the step's
  // error matters, not whether a row came.
  MARLUNE_TRY(st->step());
  auto pending = st->column_u64(0);
  if (!pending) return std::unexpected(pending.error());
  auto rejected = st->column_u64(1);
  if (!rejected) return std::unexpected(rejected.error());
  return std::pair{*pending, *rejected};
}

// Writes the first 15 columns only. transaction_id, error, attempts and sent_ts start at the
// table's defaults, whatever `r` holds in them; the atk_mark_ methods fill them later.
Result<void> FiscalStore::atk_insert(const CouponRow& r) {
  auto st = Statement::prepare(
      db_,
      "INSERT INTO atk_coupons(n, seq, coupon_id, kind, ref_coupon_id, verification_no, business_date, daily_no, "
      "ts, total, env, details, signature, qr, status) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
  if (!st) return std::unexpected(st.error());
  Result<void> b;
  // The parameter numbers follow the column list of the INSERT one by one, so a new column needs
  // its place in the list, in VALUES and here.
  if (b = st->bind_u64(1, r.n); !b) return b;
  if (b = st->bind_u64(2, r.seq); !b) return b;
  if (b = st->bind_u64(3, r.coupon_id); !b) return b;
  if (b = st->bind_text(4, r.kind); !b) return b;
  if (b = r.ref_coupon_id ? st->bind_u64(5, *r.ref_coupon_id) : st->bind_null(5); !b) return b;
  if (b = st->bind_text(6, r.verification_no); !b) return b;
  if (b = st->bind_text(7, r.business_date); !b) return b;
  if (b = st->bind_u64(8, r.daily_no); !b) return b;
  if (b = st->bind_text(9, r.ts); !b) return b;
  if (b = st->bind_int(10, r.total); !b) return b;
  if (b = st->bind_text(11, r.env); !b) return b;
  if (b = st->bind_text(12, r.details); !b) return b;
  if (b = st->bind_text(13, r.signature); !b) return b;
  if (b = st->bind_text(14, r.qr); !b) return b;
  if (b = st->bind_text(15, r.status); !b) return b;
  return st->run();
}

// Newest first, by the log's own id and not by `ts`, so entries with equal or out-of-order times
// still come in the reverse of their ids.
Result<std::vector<coupons::LogRow>> FiscalStore::atk_log_rows(std::uint32_t limit) const {
  auto st =
      Statement::prepare(db_, "SELECT ts, event, coupon_id, total, detail FROM atk_log ORDER BY id DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_int(1, limit));
  std::vector<coupons::LogRow> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    // A fresh row per step, so an optional left unset for NULL cannot keep the value of the row
    // before.
    coupons::LogRow row;
    auto ts = st->column_text(0);
    if (!ts) return std::unexpected(ts.error());
    row.ts = std::move(*ts);
    auto event = st->column_text(1);
    if (!event) return std::unexpected(event.error());
    row.event = std::move(*event);
    if (!st->is_null(2)) {
      auto v = st->column_u64(2);
      if (!v) return std::unexpected(v.error());
      row.coupon_id = *v;
    }
    if (!st->is_null(3)) {
      auto v = st->column_i64(3);
      if (!v) return std::unexpected(v.error());
      row.total = *v;
    }
    if (!st->is_null(4)) {
      auto v = st->column_text(4);
      if (!v) return std::unexpected(v.error());
      row.detail = std::move(*v);
    }
    out.push_back(std::move(row));
  }
}

// The rows stay in the table under another status, so their numbers still count in
// atk_next_numbers and are not given out again. With 2 PENDING and 1 REJECTED it answers 3, and a
// second call answers 0.
Result<std::uint64_t> FiscalStore::atk_drop_open() {
  return update(db_, "UPDATE atk_coupons SET status = 'DROPPED' WHERE status IN ('PENDING', 'REJECTED')", no_binds);
}

Result<void> FiscalStore::atk_mark_sent(std::uint64_t coupon_id, std::optional<std::string_view> transaction_id,
                                        std::string_view sent_ts) {
  if (coupon_id > kMaxInteger) return {};  // no row holds it: nothing changes
  // The WHERE looks at the id alone, so a coupon becomes SENT from whatever status it had. The old
  // error is cleared and the successful try counts too: attempts goes from 2 to 3. An id without a
  // row changes nothing and still succeeds.
  auto r = update(db_,
                  "UPDATE atk_coupons SET status = 'SENT', transaction_id = ?2, sent_ts = ?3, error = NULL, "
                  "attempts = attempts + 1 WHERE coupon_id = ?1",
                  [&](Statement& st) -> Result<void> {
                    if (auto b = st.bind_u64(1, coupon_id); !b) return b;
                    if (auto b = transaction_id ? st.bind_text(2, *transaction_id) : st.bind_null(2); !b) return b;
                    return st.bind_text(3, sent_ts);
                  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// Takes the open coupon with the lowest n that has an error, not the latest failure. If n = 5 has
// none, 7 has one and 9 has another, the answer is the error of 7.
Result<std::optional<std::string>> FiscalStore::atk_last_error() const {
  auto st = Statement::prepare(db_,
                               "SELECT error FROM atk_coupons WHERE status IN ('PENDING', 'REJECTED') "
                               "AND error IS NOT NULL ORDER BY n LIMIT 1");
  if (!st) return std::unexpected(st.error());
  auto more = st->step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::string>{};
  auto v = st->column_text(0);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

// The status is left alone, so a PENDING coupon stays in the queue; as atk_next_pending picks the
// lowest n, it is offered again before the newer ones.
Result<void> FiscalStore::atk_mark_failed(std::uint64_t coupon_id, std::string_view error) {
  if (coupon_id > kMaxInteger) return {};  // no row holds it: nothing changes
  auto r = update(db_, "UPDATE atk_coupons SET error = ?2, attempts = attempts + 1 WHERE coupon_id = ?1",
                  [&](Statement& st) -> Result<void> {
                    if (auto b = st.bind_u64(1, coupon_id); !b) return b;
                    return st.bind_text(2, error);
                  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// Each number is the highest stored one plus 1, over every status, and 1 where there is none. With
// a highest n of 41 and a highest daily number of 7 on the date, the answer is (42, 8); on a date
// without coupons it is (42, 1). Nothing is reserved: until atk_insert adds a row, a second call
// gives the same pair.
Result<std::pair<std::uint64_t, std::uint64_t>> FiscalStore::atk_next_numbers(std::string_view business_date) const {
  auto st = Statement::prepare(db_,
                               "SELECT (SELECT IFNULL(MAX(n), 0) + 1 FROM atk_coupons), "
                               "(SELECT IFNULL(MAX(daily_no), 0) + 1 FROM atk_coupons WHERE business_date = ?1)");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, business_date));
  MARLUNE_TRY(st->step());
  auto n = st->column_u64(0);
  if (!n) return std::unexpected(n.error());
  auto daily = st->column_u64(1);
  if (!daily) return std::unexpected(daily.error());
  return std::pair{*n, *daily};
}

// Lowest n first, so coupons are offered in the order they were numbered. Pending coupons of
// another `env` are passed over and stay as they are.
Result<std::optional<CouponRow>> FiscalStore::atk_next_pending(std::string_view env) const {
  auto st = Statement::prepare(db_, MARLUNE_COUPON_COLUMNS " WHERE status = 'PENDING' AND env = ?1 ORDER BY n LIMIT 1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, env));
  return first_coupon(*st);
}

// Unlike atk_mark_failed, this takes the coupon out of atk_next_pending's reach, so the next one
// can follow. It stays out until atk_requeue_rejected puts it back.
Result<void> FiscalStore::atk_mark_rejected(std::uint64_t coupon_id, std::string_view error) {
  if (coupon_id > kMaxInteger) return {};  // no row holds it: nothing changes
  auto r = update(db_,
                  "UPDATE atk_coupons SET status = 'REJECTED', error = ?2, attempts = attempts + 1 "
                  "WHERE coupon_id = ?1",
                  [&](Statement& st) -> Result<void> {
                    if (auto b = st.bind_u64(1, coupon_id); !b) return b;
                    return st.bind_text(2, error);
                  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// Covers every `env`. Error and attempts are kept, so atk_last_error can still report the old
// rejection, and each coupon returns to its place by n, ahead of newer ones.
Result<std::uint64_t> FiscalStore::atk_requeue_rejected() {
  return update(db_, "UPDATE atk_coupons SET status = 'PENDING' WHERE status = 'REJECTED'", no_binds);
}

// Copies the coupon's id and total into the log row, so later changes to the coupon do not alter
// what was logged.
Result<void> FiscalStore::atk_log(std::string_view ts, std::string_view event, const CouponRow* coupon,
                                  std::string_view detail) {
  auto st =
      Statement::prepare(db_, "INSERT INTO atk_log(ts, event, coupon_id, total, detail) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return std::unexpected(st.error());
  Result<void> b;
  if (b = st->bind_text(1, ts); !b) return b;
  if (b = st->bind_text(2, event); !b) return b;
  // Both columns depend on the same pointer, so an event without a coupon has NULL in the two of
  // them.
  if (b = coupon ? st->bind_u64(3, coupon->coupon_id) : st->bind_null(3); !b) return b;
  if (b = coupon ? st->bind_int(4, coupon->total) : st->bind_null(4); !b) return b;
  if (b = detail.empty() ? st->bind_null(5) : st->bind_text(5, detail); !b) return b;
  return st->run();
}

Result<std::optional<CouponRow>> FiscalStore::atk_one(coupons::Column column, std::uint64_t value) const {
  // The column name goes into the query text, so it comes from this fixed
  // table and never from the caller.
  const char* text = column == coupons::Column::Seq ? MARLUNE_COUPON_COLUMNS " WHERE seq = ?1"
                                                    : MARLUNE_COUPON_COLUMNS " WHERE coupon_id = ?1";
  auto st = Statement::prepare(db_, text);
  if (!st) return std::unexpected(st.error());
  // No row can hold a value beyond the INTEGER range.
  if (value > kMaxInteger) return std::optional<CouponRow>{};
  MARLUNE_TRY(st->bind_u64(1, value));
  return first_coupon(*st);
}

// Highest n first, the reverse of the sending order in atk_next_pending. Both texts have the limit
// as ?1, so one bind serves either; a limit of 0 gives an empty list.
Result<std::vector<CouponRow>> FiscalStore::atk_list(std::uint32_t limit, bool open_only) const {
  auto st = Statement::prepare(db_, open_only ? MARLUNE_COUPON_COLUMNS
                                        " WHERE status IN ('PENDING', 'REJECTED') ORDER BY n DESC LIMIT ?1"
                                              : MARLUNE_COUPON_COLUMNS " ORDER BY n DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_int(1, limit));
  return coupons(*st);
}

#undef MARLUNE_COUPON_COLUMNS

}  // namespace marlune::journal::store
