/*
 * Owns the SQLite connection of a fiscal database and hands out its prepared statements, write
 * transactions and settings. The settings methods take a statement from cached(), bind it and step
 * or run it; begin_write() and WriteTransaction send BEGIN, COMMIT and ROLLBACK through run(),
 * which uses the same cache. A WriteTransaction keeps a pointer to its store, so the store must
 * stay at its address until the transaction has ended.
 */
#include "journal/store.hpp"

#include <sqlite3.h>

#include <cstring>
#include <unordered_map>

#include "journal/store_sql.hpp"

namespace marlune::journal::store {

using marlune::sqlite::db_error;

// ---- helpers -----------------------------------------------------------------

Result<Hash> to_hash(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 32) return std::unexpected(std::string(kCorruptHash));
  Hash h{};
  std::memcpy(h.data(), bytes.data(), h.size());
  return h;
}

// nlohmann::json sorts object keys, so the order of these assignments does not shape the output.
// Without a business date `bd` is left out, not written as null.
nlohmann::json envelope(const Envelope& e) {
  nlohmann::json j = nlohmann::json::object();
  j["v"] = 1;
  j["k"] = e.kind;
  j["tid"] = e.till_id;
  j["tno"] = e.till_no;
  j["seq"] = e.seq;
  j["dt"] = e.doc_type;
  j["dn"] = e.doc_no;
  j["ts"] = e.ts;
  if (e.business_date) j["bd"] = *e.business_date;
  j["sw"] = {{"app", e.app_version}, {"core", kCoreVersion}};
  return j;
}

// Prepared statements by their (constant) text. Node-based, so the in-use
// marks that handed-out statements point at stay where they are.
struct FiscalStore::Cache {
  struct Slot {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // The key is the pointer, not the characters: equal texts at two addresses get two slots, and a
  // reused buffer would find the statement of its former text.
  std::unordered_map<const char*, Slot> slots;
};

FiscalStore::FiscalStore(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

FiscalStore::FiscalStore(FiscalStore&& o) noexcept : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

FiscalStore& FiscalStore::operator=(FiscalStore&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

FiscalStore::~FiscalStore() { close(); }

// Statements are finalized before the connection closes, since sqlite3_close_v2 keeps a connection
// alive while any remain. Both members end up null, so a second call does nothing.
void FiscalStore::close() noexcept {
  if (cache_) {
    for (auto& [text, slot] : cache_->slots) sqlite3_finalize(slot.stmt);
    cache_.reset();
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<sql::Statement> FiscalStore::cached(const char* text) const {
  if (!cache_) return sql::Statement::prepare(db_, text);
  auto& slot = cache_->slots[text];
  if (slot.in_use) return sql::Statement::prepare(db_, text);
  if (!slot.stmt) {
    if (sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &slot.stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(slot.stmt);
      // The slot stays empty after a failed prepare, so the next request for this text tries
      // again.
      slot.stmt = nullptr;
      return std::unexpected(db_error(db_));
    }
  }
  slot.in_use = true;
  return sql::Statement::cached(db_, slot.stmt, &slot.in_use);
}

Result<void> FiscalStore::run(const char* text) const {
  auto st = cached(text);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// ---- transactions ------------------------------------------------------------

Result<WriteTransaction> FiscalStore::begin_write() {
  // IMMEDIATE takes the write lock now, so what the caller reads inside the transaction cannot be
  // changed by another connection before it writes.
  MARLUNE_TRY(run("BEGIN IMMEDIATE"));
  return WriteTransaction(*this);
}

WriteTransaction::~WriteTransaction() {
  // Only a transaction still open is rolled back: a failed COMMIT may have
  // ended it already.
  if (store_ && sqlite3_get_autocommit(store_->handle()) == 0) (void)store_->run("ROLLBACK");
}

Result<void> WriteTransaction::commit() {
  if (!store_) return std::unexpected(std::string("the transaction has ended"));
  auto r = store_->run("COMMIT");
  // Cleared only on success: after a failed COMMIT the destructor can still roll back.
  if (r) store_ = nullptr;
  return r;
}

Result<std::optional<std::string>> FiscalStore::meta(std::string_view key) const {
  auto st = cached("SELECT v FROM meta WHERE k = ?1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, key));
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  // An absent key is an empty optional, not an error.
  if (!*r) return std::optional<std::string>{};
  auto v = st->column_text(0);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

Result<void> FiscalStore::set_meta(std::string_view key, std::string_view value) {
  auto st = cached("INSERT INTO meta(k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, key));
  MARLUNE_TRY(st->bind_text(2, value));
  return st->run();
}

Result<void> FiscalStore::set_genesis(const Hash& hash) {
  auto st = cached("INSERT INTO meta_blob(k, v) VALUES ('genesis', ?1)");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_blob(1, hash));
  return st->run();
}

}  // namespace marlune::journal::store
