#include "journal/store.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "journal/store_sql.hpp"

namespace marlune::journal::store {

using marlune::sqlite::db_error;

namespace {

// Run at every open; each statement is IF NOT EXISTS / OR IGNORE, so an
// existing file is left as it is. The tax-authority tables follow the
// journal's tables.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS meta_blob(
  k TEXT PRIMARY KEY,
  v BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS journal(
  seq INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  doc_type TEXT NOT NULL,
  doc_no INTEGER NOT NULL,
  ts TEXT NOT NULL,
  payload TEXT NOT NULL,
  prev_hash BLOB NOT NULL CHECK(length(prev_hash) = 32),
  hash BLOB NOT NULL UNIQUE CHECK(length(hash) = 32),
  sig BLOB NOT NULL CHECK(length(sig) = 64),
  UNIQUE(doc_type, doc_no)
);
CREATE TRIGGER IF NOT EXISTS journal_no_update BEFORE UPDATE ON journal
BEGIN
  SELECT RAISE(ABORT, 'journal is append-only');
END;
CREATE TRIGGER IF NOT EXISTS journal_no_delete BEFORE DELETE ON journal
BEGIN
  SELECT RAISE(ABORT, 'journal is append-only');
END;
CREATE TRIGGER IF NOT EXISTS journal_chain BEFORE INSERT ON journal
WHEN NEW.seq <> (SELECT IFNULL(MAX(seq), 0) + 1 FROM journal)
  OR NEW.prev_hash IS NOT COALESCE(
       (SELECT hash FROM journal WHERE seq = NEW.seq - 1),
       (SELECT v FROM meta_blob WHERE k = 'genesis'))
BEGIN
  SELECT RAISE(ABORT, 'journal chain broken');
END;
CREATE TABLE IF NOT EXISTS client_refs(
  ref TEXT PRIMARY KEY,
  seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_state(
  id INTEGER PRIMARY KEY CHECK(id = 1),
  acked_seq INTEGER NOT NULL
);
INSERT OR IGNORE INTO sync_state(id, acked_seq) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS atk_coupons(
  n INTEGER PRIMARY KEY,
  seq INTEGER NOT NULL UNIQUE,
  coupon_id INTEGER NOT NULL UNIQUE,
  kind TEXT NOT NULL,
  ref_coupon_id INTEGER,
  verification_no TEXT NOT NULL UNIQUE,
  business_date TEXT NOT NULL,
  daily_no INTEGER NOT NULL,
  ts TEXT NOT NULL,
  total INTEGER NOT NULL,
  env TEXT NOT NULL,
  details TEXT NOT NULL,
  signature TEXT NOT NULL,
  qr TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'PENDING',
  transaction_id TEXT,
  error TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  sent_ts TEXT
);
CREATE INDEX IF NOT EXISTS atk_coupons_status ON atk_coupons(status, n);
CREATE TABLE IF NOT EXISTS atk_log(
  id INTEGER PRIMARY KEY,
  ts TEXT NOT NULL,
  event TEXT NOT NULL,
  coupon_id INTEGER,
  total INTEGER,
  detail TEXT
);
)sql";

}  // namespace

// Partial indexes by document type, so a sale's insert pays nothing for them.
const char* const FiscalStore::kIndexes = "CREATE INDEX IF NOT EXISTS journal_avoir_ref ON journal(" REF_SEQ
                                          ") WHERE doc_type = 'AVOIR';\n"
                                          "CREATE INDEX IF NOT EXISTS journal_duplicata_ref ON journal(" REF_SEQ
                                          ") WHERE doc_type = 'DUPLICATA';\n"
                                          "CREATE INDEX IF NOT EXISTS journal_ts ON journal(ts);\n";

Result<FiscalStore> FiscalStore::open(const std::filesystem::path& path, std::string_view key) {
  // An empty key would leave the file unencrypted.
  if (key.empty()) return std::unexpected(std::string("fiscal.db key is empty"));
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) return std::unexpected(std::string(sqlite3_errstr(SQLITE_CANTOPEN)));

  // One thread uses a store at a time (the caller serialises), so the
  // engine's own per-connection mutex is left out.
  auto db =
      sql::open_keyed(name, key, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(std::move(db.error()));
  sqlite3* raw = db->get();
  FiscalStore store(db->release());  // closes the connection on every early return

  // Set before the first read so that opening beside another writer waits
  // for its lock instead of failing at once.
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return std::unexpected(db_error(raw));

  // The first statement that reads the file; a wrong key fails here.
  {
    auto st = sql::Statement::prepare(raw, "PRAGMA journal_mode = WAL");
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    auto mode = *r ? st->column_text(0) : Result<std::string>(std::unexpected(kNoRows));
    if (!mode) return std::unexpected(mode.error());
    if (*mode != "wal") return std::unexpected("journal mode WAL was refused (the database answered " + *mode + ")");
  }
  // Makes INSERT OR REPLACE fire the delete trigger for the rows it would
  // remove, so a replacing insert cannot take an entry out of the journal.
  MARLUNE_TRY(sql::exec(raw, "PRAGMA recursive_triggers = ON"));

  if (auto r = sql::exec(raw, kSchema); !r) return std::unexpected("fiscal.db schema: " + to_wire(r.error()));
  if (auto r = sql::exec(raw, kIndexes); !r) return std::unexpected("fiscal.db schema: " + to_wire(r.error()));
  return store;
}

}  // namespace marlune::journal::store
