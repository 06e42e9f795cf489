/*
 * Wraps SQLite calls so that a failure comes back as a `Result` holding a message. A connection is
 * opened and keyed, a statement is prepared on it, values are bound, and stepping makes rows
 * available to the typed column readers. A `Statement` either owns its handle and finalises it, or
 * borrows one from a cache and hands it back, and `in_use_` tells the two apart. Column reads are
 * meaningful only after `step` has returned true, and only until the next step.
 */
#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include <limits>
#include <string>
#include <utility>

namespace marlune::sqlite {

namespace {
// The largest value an INTEGER column holds.
constexpr std::uint64_t kMaxInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}  // namespace

// The engine's message buffer may be overwritten by the next call on the connection, so it is
// copied into a string right away.
std::string db_error(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "unknown database error";
}

// The v2 close waits for statements that are still open, so a connection may be dropped before its
// last `Statement`.
void CloseConnection::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Result<Connection> open_keyed(const std::string& path, std::string_view key, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection db(raw);  // closed on every early return
  // A failed open usually still yields a handle carrying the message. The handle is null when
  // memory ran out, and then only the code can be turned into text.
  if (rc != SQLITE_OK) return std::unexpected(raw ? db_error(raw) : std::string(sqlite3_errstr(rc)));
  // Setting the key does not read the file. A wrong key therefore passes here and shows up at the
  // first statement that touches a page.
  if (sqlite3_key_v2(raw, "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK)
    return std::unexpected(db_error(raw));
  return db;
}

std::string type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

std::string out_of_range(std::uint64_t value) {
  return "integer " + std::to_string(value) + " is out of range for the database (largest 9223372036854775807)";
}

// Runs the statements of `text` in order and stops at the first failure; outside a transaction,
// those before it keep their effect.
Result<void> exec(sqlite3* db, const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) {
    // Copied before the engine's buffer is freed on the next line.
    std::string msg = err ? err : db_error(db);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

// The length is passed along, so `text` needs no terminating NUL. Only its first statement is
// compiled.
Result<Statement> Statement::prepare(sqlite3* db, std::string_view text) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(db_error(db));
  }
  return Statement(db, st);
}

// The source is left with null pointers, so its destructor neither finalises the handle nor lowers
// the cache flag a second time.
Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      stmt_(std::exchange(o.stmt_, nullptr)),
      in_use_(std::exchange(o.in_use_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is let go before the new one is taken. Without the self check,
    // this would release the very handle about to be moved.
    release();
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
    in_use_ = std::exchange(o.in_use_, nullptr);
  }
  return *this;
}

// A cached statement is reset (ending any read it holds) and its values
// cleared before it goes back to the cache.
void Statement::release() noexcept {
  if (!stmt_) return;
  if (in_use_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  // Makes a second release do nothing.
  stmt_ = nullptr;
}

Statement::~Statement() { release(); }

Result<void> Statement::bind_text(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes the engine copy the bytes, so the caller's text may go away before the
  // statement runs.
  if (sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(db_error(db_));
  return {};
}

Result<void> Statement::bind_blob(int i, std::span<const std::uint8_t> bytes) {
  // A zero-length blob is still a blob, never NULL.
  static const std::uint8_t empty = 0;
  // The engine binds NULL for a null pointer, and an empty span may have one, hence the address of
  // a dummy byte with length 0.
  const void* p = bytes.empty() ? &empty : bytes.data();
  if (sqlite3_bind_blob64(stmt_, i, p, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(db_error(db_));
  return {};
}

Result<void> Statement::bind_int(int i, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, i, value) != SQLITE_OK) return std::unexpected(db_error(db_));
  return {};
}

Result<void> Statement::bind_u64(int i, std::uint64_t value) {
  // Cast unchecked, 9223372036854775808 would be stored as -9223372036854775808.
  if (value > kMaxInteger) return std::unexpected(out_of_range(value));
  return bind_int(i, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind_null(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) return std::unexpected(db_error(db_));
  return {};
}

Result<bool> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(db_error(db_));
  }
}

// Rows that do turn up are stepped over unread.
Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

namespace {
// Gives, for a column `x`, "column x: expected INTEGER, found TEXT"; the column number stands in
// when there is no name.
std::string column_error(sqlite3_stmt* st, int col, std::string_view expected) {
  const char* name = sqlite3_column_name(st, col);
  return "column " + std::string(name ? name : std::to_string(col)) + ": expected " + std::string(expected) +
         ", found " + type_name(sqlite3_column_type(st, col));
}
}  // namespace

Result<std::int64_t> Statement::column_i64(int col) const {
  // Without this check the engine would convert silently, and the text "abc" would read as 0.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::unexpected(column_error(stmt_, col, "INTEGER"));
  return sqlite3_column_int64(stmt_, col);
}

Result<std::uint64_t> Statement::column_u64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
    return std::unexpected(column_error(stmt_, col, "a non-negative INTEGER"));
  const auto v = sqlite3_column_int64(stmt_, col);
  // The type is right but the sign is not, so the message shows the value, such as -1, in place of
  // a type name.
  if (v < 0) {
    const char* name = sqlite3_column_name(stmt_, col);
    return std::unexpected("column " + std::string(name ? name : std::to_string(col)) +
                           ": expected a non-negative INTEGER, found " + std::to_string(v));
  }
  return static_cast<std::uint64_t>(v);
}

Result<std::string> Statement::column_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::unexpected(column_error(stmt_, col, "TEXT"));
  const auto* p = sqlite3_column_text(stmt_, col);
  // Asked after the text call, so it counts the bytes of the UTF-8 form just returned. Using the
  // length also keeps NULs inside the text.
  const auto n = sqlite3_column_bytes(stmt_, col);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::unexpected(column_error(stmt_, col, "BLOB"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  // The engine returns a null pointer for a zero-length blob, so no range is built from it.
  if (n == 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

}  // namespace marlune::sqlite
