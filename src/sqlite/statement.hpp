// The one SQLite layer: thin, checked access to the engine. Every failure is
// the engine's message; column reads check the stored type.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace marlune::sqlite {

// The connection's last error message.
std::string db_error(sqlite3* db);

struct CloseConnection {
  void operator()(sqlite3* db) const noexcept;
};
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

// Opens (or creates, as `flags` say) the file and gives the engine its key
// as bytes, never as SQL text, so any character is part of the passphrase.
// Errors are the engine's message. An empty key would leave the file
// unencrypted: callers refuse it first.
Result<Connection> open_keyed(const std::string& path, std::string_view key, int flags);
// The engine's name of a column type code ("INTEGER", "TEXT", ...).
std::string type_name(int type);

Result<void> exec(sqlite3* db, const char* sql);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  Result<void> bind_int(int index, std::int64_t value);
  // Refuses values above 2^63 - 1 instead of binding them as negatives.
  Result<void> bind_u64(int index, std::uint64_t value);
  Result<void> bind_null(int index);

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps to the end; for statements that return no rows.
  Result<void> run();

  bool is_null(int col) const;
  Result<std::int64_t> column_i64(int col) const;
  Result<std::uint64_t> column_u64(int col) const;  // non-negative integer
  Result<std::string> column_text(int col) const;
  Result<std::vector<std::uint8_t>> column_blob(int col) const;

  sqlite3_stmt* get() const noexcept { return stmt_; }

  // A statement of a connection's cache: reset, cleared and its `in_use`
  // flag lowered when it goes out of scope, instead of being finalised.
  static Statement cached(sqlite3* db, sqlite3_stmt* stmt, bool* in_use) noexcept {
    return Statement(db, stmt, in_use);
  }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use = nullptr) noexcept : db_(db), stmt_(stmt), in_use_(in_use) {}
  void release() noexcept;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool* in_use_ = nullptr;  // set: a cached statement, reset and handed back instead of finalised
};

// The refusal of an unsigned value that no INTEGER column can hold.
std::string out_of_range(std::uint64_t value);

// Steps `st` to its end, reading each row with `read`; the first failure ends it.
template <typename T>
Result<std::vector<T>> collect(Statement& st, const std::function<Result<T>()>& read) {
  std::vector<T> out;
  for (;;) {
    auto more = st.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto v = read();
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
}

}  // namespace marlune::sqlite
