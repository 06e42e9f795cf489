/*
 * Keeps the signed, hash-linked journal in an encrypted SQLite file and answers reads from it.
 * open unlocks the file and creates its tables, and set_genesis must have stored the starting hash
 * before the first append. An append finds the chain's end, numbers the new entry, has the caller
 * build its payload, then hashes, signs and inserts it in one transaction; triggers in the file
 * check the link once more. Statements come from a per-store cache and return to it when their
 * handle is destroyed. verify_journal walks the stored chain from the genesis hash and checks each
 * link and signature.
 */
#include "fiscal/store.hpp"

#include <sqlite3.h>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>

#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <unordered_map>

namespace fiscal::store {

namespace {

// SQLite integers are signed 64-bit, so this is the largest unsigned value that can be stored
// without turning negative.
constexpr std::uint64_t kMaxSeq = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr const char* kNoRows = "Query returned no rows";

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

// The referenced entry of a credit note or re-print, as the indexes below
// and the reads that use them spell it. A payload that is not JSON (which no
// append writes) is left out of the index instead of failing the write.
#define REF_SEQ "(CASE WHEN json_valid(payload) THEN json_extract(payload, '$.ref.seq') END)"

// SQLite keeps only the message of the most recent call on the connection, so this has to run
// before any other call on it.
std::string db_error(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "unknown database error";
}

std::string type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The append's savepoint inside the caller's transaction: undone on every
// way out but release(), leaving the caller's transaction as it was.
class Savepoint {
 public:
  // Create it only after the SAVEPOINT statement has succeeded, or the destructor would roll back
  // to a savepoint that doesn't exist.
  explicit Savepoint(const FiscalStore& store) : store_(store) {}
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    // ROLLBACK TO undoes the changes but leaves the savepoint itself open, so a RELEASE must
    // follow to remove it from the caller's transaction.
    if (!released_) {
      (void)store_.run("ROLLBACK TO append_signed");
      (void)store_.run("RELEASE append_signed");
    }
  }
  std::expected<void, std::string> release() {
    auto r = store_.run("RELEASE append_signed");
    // Set only on success. After a failed release the destructor still undoes the append.
    if (r) released_ = true;
    return r;
  }

 private:
  const FiscalStore& store_;
  bool released_ = false;
};

// Steps `st` to its end and calls `read` once per row while that row is current. The first error
// drops the rows gathered so far, so callers get the whole list or none of it.
template <typename T>
std::expected<std::vector<T>, std::string> collect(sql::Statement& st,
                                                   const std::function<std::expected<T, std::string>()>& read) {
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

}  // namespace

// Partial indexes by document type, so a sale's insert pays nothing for them.
const char* const FiscalStore::kIndexes =
    "CREATE INDEX IF NOT EXISTS journal_avoir_ref ON journal(" REF_SEQ ") WHERE doc_type = 'AVOIR';\n"
    "CREATE INDEX IF NOT EXISTS journal_duplicata_ref ON journal(" REF_SEQ ") WHERE doc_type = 'DUPLICATA';\n"
    "CREATE INDEX IF NOT EXISTS journal_ts ON journal(ts);\n";

namespace {

// The statements of the two indexed reads, with the document type written
// into the text so that the partial index applies. The index is named: the
// file has no statistics, and without them the planner prefers the
// (doc_type, doc_no) index, which walks every entry of the type.
const char* referencing_sql(std::string_view doc_type) {
  // The two indexed texts don't mention ?1, but they keep ?2 for the entry number. SQLite counts
  // parameters up to the highest number, so callers can bind both in the same way whichever text
  // they got.
  if (doc_type == "AVOIR")
    return "SELECT payload FROM journal INDEXED BY journal_avoir_ref WHERE doc_type = 'AVOIR' AND " REF_SEQ
           " = ?2 ORDER BY seq";
  if (doc_type == "DUPLICATA")
    return "SELECT payload FROM journal INDEXED BY journal_duplicata_ref WHERE doc_type = 'DUPLICATA' AND " REF_SEQ
           " = ?2 ORDER BY seq";
  // Other document types have no index on the reference, so this reads the entries of that type
  // one by one.
  return "SELECT payload FROM journal WHERE doc_type = ?1 AND json_extract(payload, '$.ref.seq') = ?2 ORDER BY seq";
}

// One row per referenced entry, in rising order. With three credit notes for entry 5 and one for
// entry 8, the range 1 to 10 gives (5, 3) and (8, 1); entries nobody refers to don't appear.
const char* count_referencing_sql(std::string_view doc_type) {
  if (doc_type == "AVOIR")
    return "SELECT " REF_SEQ ", count(*) FROM journal INDEXED BY journal_avoir_ref WHERE doc_type = 'AVOIR' AND " REF_SEQ
           " BETWEEN ?2 AND ?3 GROUP BY 1 ORDER BY 1";
  if (doc_type == "DUPLICATA")
    return "SELECT " REF_SEQ ", count(*) FROM journal INDEXED BY journal_duplicata_ref WHERE doc_type = 'DUPLICATA' AND "
           REF_SEQ
           " BETWEEN ?2 AND ?3 GROUP BY 1 ORDER BY 1";
  return "SELECT json_extract(payload, '$.ref.seq'), count(*) FROM journal WHERE doc_type = ?1 AND "
         "json_extract(payload, '$.ref.seq') BETWEEN ?2 AND ?3 GROUP BY 1 ORDER BY 1";
}

}  // namespace

// ---- sql -------------------------------------------------------------------

namespace sql {

std::string out_of_range(std::uint64_t value) {
  return "integer " + std::to_string(value) + " is out of range for the database (largest 9223372036854775807)";
}

// Runs all the statements in `text`, which is how the whole schema goes in with one call. The
// message belongs to SQLite and is copied before it is freed; freeing a null one does nothing.
std::expected<void, std::string> exec(sqlite3* db, const char* text) {
  char* err = nullptr;
  if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : db_error(db);
    sqlite3_free(err);
    return std::unexpected(msg);
  }
  return {};
}

// Compiles only the first statement of `text`, unlike exec. The length is passed along, so the
// view needs no terminating NUL.
std::expected<Statement, std::string> Statement::prepare(sqlite3* db, std::string_view text) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(db_error(db));
  }
  return Statement(db, st);
}

// The source is left without a statement, so its destructor neither finalizes it nor frees the
// cache slot a second time.
Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)),
      stmt_(std::exchange(o.stmt_, nullptr)),
      in_use_(std::exchange(o.in_use_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // Gives back the statement held so far before taking the new one; otherwise it would leak, or
    // its slot would stay marked as in use.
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
  // A non-null `in_use_` means the statement belongs to the cache and is only lent out. Without
  // one, this handle is the owner and must finalize it. The mark is cleared last, after the
  // statement is ready for its next user.
  if (in_use_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Statement::~Statement() { release(); }

std::expected<void, std::string> Statement::bind_text(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before the
  // statement runs.
  if (sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(db_error(db_));
  return {};
}

std::expected<void, std::string> Statement::bind_blob(int i, std::span<const std::uint8_t> bytes) {
  // A zero-length blob is still a blob, never NULL.
  static const std::uint8_t empty = 0;
  // SQLite binds NULL when the pointer is null, and the data pointer of an empty span may be null,
  // so the address of a static byte stands in. With length 0 that byte is never read.
  const void* p = bytes.empty() ? &empty : bytes.data();
  if (sqlite3_bind_blob64(stmt_, i, p, bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
    return std::unexpected(db_error(db_));
  return {};
}

std::expected<void, std::string> Statement::bind_int(int i, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, i, value) != SQLITE_OK) return std::unexpected(db_error(db_));
  return {};
}

// 9223372036854775807 is bound as it is, and 9223372036854775808 is refused. A plain cast would
// have stored that one as a negative number.
std::expected<void, std::string> Statement::bind_u64(int i, std::uint64_t value) {
  if (value > kMaxSeq) return std::unexpected(out_of_range(value));
  return bind_int(i, static_cast<std::int64_t>(value));
}

std::expected<void, std::string> Statement::bind_null(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) return std::unexpected(db_error(db_));
  return {};
}

// True means a row is ready to read, false that the statement is finished. Column values are valid
// only until the next step.
std::expected<bool, std::string> Statement::step() {
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: return std::unexpected(db_error(db_));
  }
}

// Steps past any rows without reading them, for statements run for their effect alone.
std::expected<void, std::string> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

namespace {
// Reads, for example, "column seq: expected INTEGER, found TEXT". A column whose name can't be had
// is called by its index.
std::string column_error(sqlite3_stmt* st, int col, std::string_view expected) {
  const char* name = sqlite3_column_name(st, col);
  return "column " + std::string(name ? name : std::to_string(col)) + ": expected " + std::string(expected) +
         ", found " + type_name(sqlite3_column_type(st, col));
}
}  // namespace

std::expected<std::int64_t, std::string> Statement::column_i64(int col) const {
  // The stored type is checked first because sqlite3_column_int64 converts silently: a TEXT value
  // "12" would come back as 12 and one like "abc" as 0.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::unexpected(column_error(stmt_, col, "INTEGER"));
  return sqlite3_column_int64(stmt_, col);
}

std::expected<std::uint64_t, std::string> Statement::column_u64(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER)
    return std::unexpected(column_error(stmt_, col, "a non-negative INTEGER"));
  const auto v = sqlite3_column_int64(stmt_, col);
  // A negative value would turn into a huge sequence number in the cast: -1 would become
  // 18446744073709551615.
  if (v < 0) {
    const char* name = sqlite3_column_name(stmt_, col);
    return std::unexpected("column " + std::string(name ? name : std::to_string(col)) +
                           ": expected a non-negative INTEGER, found " + std::to_string(v));
  }
  return static_cast<std::uint64_t>(v);
}

std::expected<std::string, std::string> Statement::column_text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::unexpected(column_error(stmt_, col, "TEXT"));
  const auto* p = sqlite3_column_text(stmt_, col);
  // The length is asked for after the text, the order SQLite advises, since fetching the text may
  // convert it. Using the length also keeps NUL characters inside the value.
  const auto n = sqlite3_column_bytes(stmt_, col);
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::expected<std::vector<std::uint8_t>, std::string> Statement::column_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::unexpected(column_error(stmt_, col, "BLOB"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
  // SQLite returns a null pointer for an empty blob, so the copy below is skipped.
  if (n == 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

}  // namespace sql

// ---- helpers -----------------------------------------------------------------

std::expected<Hash, std::string> to_hash(std::span<const std::uint8_t> bytes) {
  // The copy below fills exactly 32 bytes, so a shorter input would read past its end and a longer
  // one would be cut without notice.
  if (bytes.size() != 32) return std::unexpected(std::string(kCorruptHash));
  Hash h{};
  std::memcpy(h.data(), bytes.data(), h.size());
  return h;
}

// Builds the fields shared by journal payloads. Without a business date the key "bd" is left out
// altogether, which is a different text from a null value once it is canonicalized and hashed.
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

// ---- FiscalStore -------------------------------------------------------------

std::expected<FiscalStore, std::string> FiscalStore::open(const std::filesystem::path& path, std::string_view key) {
  // An empty key would leave the file unencrypted.
  if (key.empty()) return std::unexpected(std::string("fiscal.db key is empty"));
  // A bare file name has no parent, and asking for an empty folder to be created would be an
  // error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
  }
  const std::string& name = path.native();
  // The C interface reads the name up to the first NUL, so a name holding one would open a
  // different file from the one asked for.
  if (name.find('\0') != std::string::npos) return std::unexpected(std::string(sqlite3_errstr(SQLITE_CANTOPEN)));

  sqlite3* raw = nullptr;
  // One thread uses a store at a time (the caller serialises), so the
  // engine's own per-connection mutex is left out.
  const int rc = sqlite3_open_v2(name.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  FiscalStore store(raw);  // closes the connection on every early return
  // SQLite usually hands back a connection even when opening fails, and the message is read from
  // it. `raw` is null only if there was no memory for one, and then the code's general text has to
  // do.
  if (rc != SQLITE_OK) return std::unexpected(raw ? db_error(raw) : std::string(sqlite3_errstr(rc)));

  // The key goes to the engine as bytes, never pasted into SQL text, so any
  // character in it (a quote included) is part of the passphrase.
  if (sqlite3_key_v2(raw, "main", key.data(), static_cast<int>(key.size())) != SQLITE_OK)
    return std::unexpected(db_error(raw));

  // Set before the first read so that opening beside another writer waits
  // for its lock instead of failing at once.
  if (sqlite3_busy_timeout(raw, 5000) != SQLITE_OK) return std::unexpected(db_error(raw));

  // The first statement that reads the file; a wrong key fails here.
  {
    auto st = sql::Statement::prepare(raw, "PRAGMA journal_mode = WAL");
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    auto mode = *r ? st->column_text(0) : std::expected<std::string, std::string>(std::unexpected(kNoRows));
    if (!mode) return std::unexpected(mode.error());
    if (*mode != "wal") return std::unexpected("journal mode WAL was refused (the database answered " + *mode + ")");
  }
  // Makes INSERT OR REPLACE fire the delete trigger for the rows it would
  // remove, so a replacing insert cannot take an entry out of the journal.
  if (auto r = sql::exec(raw, "PRAGMA recursive_triggers = ON"); !r) return std::unexpected(r.error());

  if (auto r = sql::exec(raw, kSchema); !r) return std::unexpected("fiscal.db schema: " + r.error());
  // Comes after the schema because the indexes are built on its journal table.
  if (auto r = sql::exec(raw, kIndexes); !r) return std::unexpected("fiscal.db schema: " + r.error());
  return store;
}

// Prepared statements by their (constant) text. Node-based, so the in-use
// marks that handed-out statements point at stay where they are.
struct FiscalStore::Cache {
  // `stmt` stays null until the text is first compiled. `in_use` is true while a Statement holds
  // it, and that Statement clears it through a pointer.
  struct Slot {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  // The key is the address of the text, not its characters. Pass string literals or other texts
  // that live as long as the program: a text built at run time could get the address of an earlier
  // one and be given the wrong statement. Equal texts at two addresses merely take two slots.
  std::unordered_map<const char*, Slot> slots;
};

FiscalStore::FiscalStore(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {}

// The cache moves as a pointer, so its slots keep their addresses. The source is left with neither
// connection nor cache, and closing it does nothing.
FiscalStore::FiscalStore(FiscalStore&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), cache_(std::move(o.cache_)) {}

FiscalStore& FiscalStore::operator=(FiscalStore&& o) noexcept {
  if (this != &o) {
    // The connection held until now is closed first, with its own statements, before the new one
    // replaces it.
    close();
    db_ = std::exchange(o.db_, nullptr);
    cache_ = std::move(o.cache_);
  }
  return *this;
}

FiscalStore::~FiscalStore() { close(); }

// Finalizes the cached statements before closing, since sqlite3_close_v2 keeps a connection alive
// while any statement remains. No Statement lent from the cache may still be around: its slot is
// gone afterwards. A second call finds nothing to do.
void FiscalStore::close() noexcept {
  if (cache_) {
    for (auto& [text, slot] : cache_->slots) sqlite3_finalize(slot.stmt);
    cache_.reset();
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Lends the slot's statement, compiling it on first use. The returned handle must be destroyed
// before the store is closed or destroyed.
std::expected<sql::Statement, std::string> FiscalStore::cached(const char* text) const {
  if (!cache_) return sql::Statement::prepare(db_, text);
  auto& slot = cache_->slots[text];
  // The same text can be needed while an outer read with it is still going on. Sharing would reset
  // that read, so the inner user gets a statement of its own, finalized after use.
  if (slot.in_use) return sql::Statement::prepare(db_, text);
  if (!slot.stmt) {
    if (sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &slot.stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(slot.stmt);
      // Leaves the slot empty after a failure, so the next call compiles the text again.
      slot.stmt = nullptr;
      return std::unexpected(db_error(db_));
    }
  }
  slot.in_use = true;
  return sql::Statement(db_, slot.stmt, &slot.in_use);
}

std::expected<void, std::string> FiscalStore::run(const char* text) const {
  auto st = cached(text);
  if (!st) return std::unexpected(st.error());
  return st->run();
}

// ---- transactions ------------------------------------------------------------

std::expected<WriteTransaction, std::string> FiscalStore::begin_write() {
  // IMMEDIATE takes the write lock at the start, waiting up to the 5 seconds set in open. No other
  // writer can then add an entry between reading the chain's end and inserting the next one.
  if (auto r = run("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  return WriteTransaction(*this);
}

WriteTransaction::~WriteTransaction() {
  // Only a transaction still open is rolled back: a failed COMMIT may have
  // ended it already.
  if (store_ && sqlite3_get_autocommit(store_->handle()) == 0) (void)store_->run("ROLLBACK");
}

std::expected<void, std::string> WriteTransaction::commit() {
  // A successful commit clears `store_`, which makes a second commit an error and leaves the
  // destructor nothing to roll back. After a failed one it stays set, and the destructor ends
  // whatever is still open.
  if (!store_) return std::unexpected(std::string("the transaction has ended"));
  auto r = store_->run("COMMIT");
  if (r) store_ = nullptr;
  return r;
}

std::expected<std::optional<std::string>, std::string> FiscalStore::meta(std::string_view key) const {
  auto st = cached("SELECT v FROM meta WHERE k = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, key); !b) return std::unexpected(b.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  // A key that was never set is an empty optional; an error means the database could not be read.
  if (!*r) return std::optional<std::string>{};
  auto v = st->column_text(0);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::string>(std::move(*v));
}

std::expected<void, std::string> FiscalStore::set_meta(std::string_view key, std::string_view value) {
  // Inserts the key or overwrites its value in one statement, so there is no gap between a check
  // and a write.
  auto st = cached("INSERT INTO meta(k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, key); !b) return std::unexpected(b.error());
  if (auto b = st->bind_text(2, value); !b) return std::unexpected(b.error());
  return st->run();
}

std::expected<void, std::string> FiscalStore::set_genesis(const Hash& hash) {
  // A plain insert on purpose: the key is unique, so a second genesis fails and can't replace the
  // hash that the chain starts from.
  auto st = cached("INSERT INTO meta_blob(k, v) VALUES ('genesis', ?1)");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_blob(1, hash); !b) return std::unexpected(b.error());
  return st->run();
}

namespace {

// The chain's end on `db`: (last seq, last hash), or (0, genesis). The append
// reads any failure to get the genesis as its absence; head() passes the
// database's message on.
enum class GenesisRead { PassErrors, AnyFailureIsMissing };
// With entries 1 to 7 stored it returns 7 and the hash of entry 7; with an empty journal it
// returns 0 and the genesis hash. The next entry therefore always has the number plus one and
// links to the returned hash.
std::expected<Head, std::string> read_head(const FiscalStore& store, GenesisRead mode) {
  {
    auto st = store.cached("SELECT seq, hash FROM journal ORDER BY seq DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (*r) {
      auto seq = st->column_u64(0);
      if (!seq) return std::unexpected(seq.error());
      auto bytes = st->column_blob(1);
      // A hash column that isn't a blob is reported as a corrupt hash, the same as one of the
      // wrong length; the type message is dropped.
      if (!bytes) return std::unexpected(std::string(kCorruptHash));
      auto h = to_hash(*bytes);
      if (!h) return std::unexpected(h.error());
      return Head{*seq, *h};
    }
  }
  // Only failures to prepare or step are covered by this. A genesis that is there but malformed is
  // reported as corrupt in both modes.
  const bool lenient = mode == GenesisRead::AnyFailureIsMissing;
  auto st = store.cached("SELECT v FROM meta_blob WHERE k = 'genesis'");
  if (!st) return std::unexpected(lenient ? std::string(kNoGenesis) : st.error());
  auto r = st->step();
  if (!r) return std::unexpected(lenient ? std::string(kNoGenesis) : r.error());
  if (!*r) return std::unexpected(std::string(kNoGenesis));
  auto bytes = st->column_blob(0);
  if (!bytes) return std::unexpected(std::string(kCorruptHash));
  auto h = to_hash(*bytes);
  if (!h) return std::unexpected(h.error());
  return Head{0, *h};
}

}  // namespace

std::expected<Hash, std::string> FiscalStore::genesis() const {
  auto st = cached("SELECT v FROM meta_blob WHERE k = 'genesis'");
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  // Needs the genesis even when entries exist, unlike head(), which looks for it only in an empty
  // journal.
  if (!*r) return std::unexpected(std::string(kNoGenesis));
  auto bytes = st->column_blob(0);
  if (!bytes) return std::unexpected(std::string(kCorruptHash));
  return to_hash(*bytes);
}

std::expected<Head, std::string> FiscalStore::head() const { return read_head(*this, GenesisRead::PassErrors); }

// Expects the columns in the order seq, payload, prev_hash, hash, sig, with a row current on
// `stmt`; each SELECT used with it must keep that order. It checks types and lengths only. Whether
// the hash and the signature fit the payload is left to verify_journal.
std::expected<JournalRow, std::string> FiscalStore::row(sqlite3_stmt* stmt) {
  auto seq_of = [&]() -> std::expected<std::uint64_t, std::string> {
    if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER || sqlite3_column_int64(stmt, 0) < 0)
      return std::unexpected("column seq: expected a non-negative INTEGER, found " +
                             type_name(sqlite3_column_type(stmt, 0)));
    return static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
  };
  // The span points into memory that SQLite owns and that lasts only until the next step, so the
  // bytes are copied into `out` while the row is current.
  auto blob_of = [&](int col) -> std::span<const std::uint8_t> {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
    const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, col));
    return {p, n};
  };

  JournalRow out;
  auto seq = seq_of();
  if (!seq) return std::unexpected(seq.error());
  out.seq = *seq;
  if (sqlite3_column_type(stmt, 1) != SQLITE_TEXT)
    return std::unexpected("column payload: expected TEXT, found " + type_name(sqlite3_column_type(stmt, 1)));
  out.payload.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
  // A hash or signature stored as anything but a blob of the right length is
  // a corrupt entry.
  for (auto [col, dst] : {std::pair{2, &out.prev_hash}, std::pair{3, &out.hash}}) {
    if (sqlite3_column_type(stmt, col) != SQLITE_BLOB) return std::unexpected(std::string(kCorruptHash));
    auto h = to_hash(blob_of(col));
    if (!h) return std::unexpected(h.error());
    *dst = *h;
  }
  if (sqlite3_column_type(stmt, 4) != SQLITE_BLOB) return std::unexpected(std::string(kCorruptSignature));
  auto sig = blob_of(4);
  // The copy below takes the full size of the signature array, so a blob of another length must be
  // turned away first.
  if (sig.size() != out.sig.size()) return std::unexpected(std::string(kCorruptSignature));
  std::memcpy(out.sig.data(), sig.data(), out.sig.size());
  return out;
}

std::expected<std::optional<JournalRow>, std::string> FiscalStore::entry(std::uint64_t seq) const {
  auto st = cached("SELECT seq, payload, prev_hash, hash, sig FROM journal WHERE seq = ?1");
  if (!st) return std::unexpected(st.error());
  // A number above the database's range is an error here, whereas one that is merely not in the
  // journal gives an empty optional.
  if (auto b = st->bind_u64(1, seq); !b) return std::unexpected(b.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<JournalRow>{};
  auto row_ = row(st->get());
  if (!row_) return std::unexpected(row_.error());
  return std::optional<JournalRow>(std::move(*row_));
}

// `after` itself is left out, so passing the last number received continues the list: after 0 with
// limit 1000 starts at entry 1, and after 1000 at entry 1001. A limit of 0 gives an empty list.
std::expected<std::vector<JournalRow>, std::string> FiscalStore::entries_after(std::uint64_t after,
                                                                               std::uint32_t limit) const {
  auto st = cached("SELECT seq, payload, prev_hash, hash, sig FROM journal WHERE seq > ?1 ORDER BY seq LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_u64(1, after); !b) return std::unexpected(b.error());
  if (auto b = st->bind_int(2, limit); !b) return std::unexpected(b.error());
  return collect<JournalRow>(*st, [&] { return row(st->get()); });
}

std::expected<std::vector<std::pair<std::uint64_t, std::string>>, std::string> FiscalStore::sales_before(
    std::uint64_t before, std::uint32_t limit) const {
  auto st = cached("SELECT seq, payload FROM journal WHERE kind = 'SALE' AND seq < ?1 ORDER BY seq DESC LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  // Callers may pass the largest unsigned value to start from the newest sale. bind_u64 would
  // refuse it, so it is lowered to the largest number the database can hold.
  if (auto b = st->bind_u64(1, std::min(before, kMaxSeq)); !b) return std::unexpected(b.error());
  if (auto b = st->bind_int(2, limit); !b) return std::unexpected(b.error());
  using Pair = std::pair<std::uint64_t, std::string>;
  return collect<Pair>(*st, [&]() -> std::expected<Pair, std::string> {
    auto seq = st->column_u64(0);
    if (!seq) return std::unexpected(seq.error());
    auto payload = st->column_text(1);
    if (!payload) return std::unexpected(payload.error());
    return Pair{*seq, std::move(*payload)};
  });
}

std::expected<std::vector<std::string>, std::string> FiscalStore::payloads_referencing(std::string_view doc_type,
                                                                                       std::uint64_t seq) const {
  // Both values are bound whichever text was chosen; the indexed texts ignore the first. The
  // payloads come back in journal order.
  auto st = cached(referencing_sql(doc_type));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, doc_type); !b) return std::unexpected(b.error());
  if (auto b = st->bind_u64(2, seq); !b) return std::unexpected(b.error());
  return collect<std::string>(*st, [&] { return st->column_text(0); });
}

std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::string> FiscalStore::count_referencing(
    std::string_view doc_type, std::uint64_t from, std::uint64_t to) const {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // A reversed range is empty and never reaches the database.
  if (from > to) return std::vector<Pair>{};
  auto st = cached(count_referencing_sql(doc_type));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, doc_type); !b) return std::unexpected(b.error());
  // Both ends are lowered to the database's limit, so "up to the largest value" works as an open
  // end.
  if (auto b = st->bind_u64(2, std::min(from, kMaxSeq)); !b) return std::unexpected(b.error());
  if (auto b = st->bind_u64(3, std::min(to, kMaxSeq)); !b) return std::unexpected(b.error());
  std::vector<Pair> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    // Only an integer names an entry (a number of another type would not
    // match a seq in payloads_referencing either).
    if (sqlite3_column_type(st->get(), 0) != SQLITE_INTEGER) continue;
    auto seq = st->column_u64(0);
    if (!seq) return std::unexpected(seq.error());
    auto n = st->column_u64(1);
    if (!n) return std::unexpected(n.error());
    out.emplace_back(*seq, *n);
  }
}

std::expected<std::vector<std::string>, std::string> FiscalStore::sales_and_refunds_since(
    std::string_view from) const {
  // `ts` is compared as text, so `from` must be written in the same form as the stored times. The
  // index is named, and SQLite refuses to prepare the statement if it doesn't exist. Sorting is by
  // seq, because journal order counts and not the order of the times.
  auto st = cached(
      "SELECT payload FROM journal INDEXED BY journal_ts WHERE kind IN ('SALE', 'REFUND') AND ts >= ?1 ORDER BY seq");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, from); !b) return std::unexpected(b.error());
  return collect<std::string>(*st, [&] { return st->column_text(0); });
}

// Lets a caller find out whether a request with this reference has been journaled already. Not
// found is an empty optional, not an error.
std::expected<std::optional<std::uint64_t>, std::string> FiscalStore::seq_for_client_ref(
    std::string_view client_ref) const {
  auto st = cached("SELECT seq FROM client_refs WHERE ref = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_text(1, client_ref); !b) return std::unexpected(b.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<std::uint64_t>{};
  auto seq = st->column_u64(0);
  if (!seq) return std::unexpected(seq.error());
  return std::optional<std::uint64_t>(*seq);
}

std::expected<std::uint64_t, std::string> FiscalStore::acked_seq() const {
  auto st = cached("SELECT acked_seq FROM sync_state WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  // open inserts this row, so its absence is an error and is not read as 0.
  if (!*r) return std::unexpected(std::string(kNoRows));
  return st->column_u64(0);
}

std::expected<void, std::string> FiscalStore::set_acked_seq(std::uint64_t seq) {
  // The mark never goes back: with 40 stored, a late 35 leaves 40, and 42 raises it to 42.
  auto st = cached("UPDATE sync_state SET acked_seq = MAX(acked_seq, ?1) WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_u64(1, seq); !b) return std::unexpected(b.error());
  return st->run();
}

// Appends one entry in a transaction of its own. Any failure returns while `tx` is still open, and
// its destructor then rolls everything back, so neither the entry nor its client reference
// remains.
std::expected<JournalRow, std::string> FiscalStore::append_signed(const fiscal_core::sig::TillKey& key,
                                                                  std::string_view kind, std::string_view doc_type,
                                                                  std::optional<std::string_view> client_ref,
                                                                  std::string ts, const PayloadBuilder& build) {
  // Fails inside an open transaction ("cannot start a transaction within a
  // transaction"): joining it would leave the entry to whoever ends it.
  auto tx = begin_write();
  if (!tx) return std::unexpected(tx.error());
  auto row = append_in_transaction(key, kind, doc_type, client_ref, std::move(ts), build);
  if (!row) return row;
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // Returned only after the commit has succeeded, so a caller holding a row knows that it is
  // stored.
  return row;
}

// The same append as part of the caller's transaction. A failure undoes only the append and leaves
// the caller's earlier changes in place. The returned row is not final until the caller commits.
std::expected<JournalRow, std::string> FiscalStore::append_signed_nested(const fiscal_core::sig::TillKey& key,
                                                                         std::string_view kind,
                                                                         std::string_view doc_type,
                                                                         std::optional<std::string_view> client_ref,
                                                                         std::string ts, const PayloadBuilder& build) {
  // Autocommit is on when no transaction is open. A SAVEPOINT would then start one, and releasing
  // it would commit, so the entry would no longer depend on the caller's commit.
  if (sqlite3_get_autocommit(db_) != 0)
    return std::unexpected(std::string("a nested journal append needs an open transaction"));
  if (auto r = run("SAVEPOINT append_signed"); !r) return std::unexpected(r.error());
  Savepoint sp(*this);
  auto row = append_in_transaction(key, kind, doc_type, client_ref, std::move(ts), build);
  if (!row) return row;
  if (auto r = sp.release(); !r) return std::unexpected(r.error());
  return row;
}

// The shared part of both appends. It must run inside a write transaction, because the numbers are
// worked out from what is stored and inserted later. It undoes nothing itself on failure; the
// transaction or savepoint of its caller does that.
std::expected<JournalRow, std::string> FiscalStore::append_in_transaction(const fiscal_core::sig::TillKey& key,
                                                                          std::string_view kind,
                                                                          std::string_view doc_type,
                                                                          std::optional<std::string_view> client_ref,
                                                                          std::string ts, const PayloadBuilder& build) {
  auto head = read_head(*this, GenesisRead::AnyFailureIsMissing);
  if (!head) return std::unexpected(head.error());
  // Checked before adding one, so the sum stays in range for the message and no number is tried
  // that the database can't hold.
  if (head->seq >= kMaxSeq) return std::unexpected(sql::out_of_range(head->seq + 1));
  const std::uint64_t seq = head->seq + 1;

  std::uint64_t doc_no = 0;
  {
    // Each document type counts by itself from 1: after two documents of one type its next number
    // is 3, while the first of another type gets 1. A rolled-back append leaves no gap, since its
    // number was never stored.
    auto st = cached("SELECT IFNULL(MAX(doc_no), 0) + 1 FROM journal WHERE doc_type = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_text(1, doc_type); !b) return std::unexpected(b.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::unexpected(std::string(kNoRows));
    auto dn = st->column_u64(0);
    if (!dn) return std::unexpected(dn.error());
    doc_no = *dn;
  }

  // The builder is outside code; whatever it throws must not leave here.
  nlohmann::json payload;
  try {
    // The builder gets the final numbers and the time, so it can write them into the payload
    // before it is hashed. It must not append to the journal itself, as that would use up the
    // number already given out here.
    payload = build(seq, doc_no, ts);
  } catch (const std::exception& e) {
    return std::unexpected("payload: " + std::string(e.what()));
  }
  // One payload must give one text, whatever order its keys were added in, because the hash covers
  // the text and not the JSON value.
  auto text = fiscal_core::canon::canonicalize(payload);
  if (!text) return std::unexpected("payload: " + text.error().message());

  JournalRow out;
  out.seq = seq;
  out.payload = std::move(*text);
  out.prev_hash = head->hash;
  // The hash covers the previous hash and the exact text that is stored, and the signature covers
  // the hash. For the first entry the previous hash is the genesis. Changing an old payload thus
  // breaks its own hash, and changing that hash breaks the link of the entry after it.
  out.hash = fiscal_core::chain::next_hash(out.prev_hash, std::string_view(out.payload));
  out.sig = key.sign_hash(out.hash);

  {
    auto st = cached(
        "INSERT INTO journal(seq, kind, doc_type, doc_no, ts, payload, prev_hash, hash, sig) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return std::unexpected(st.error());
    // A braced list is evaluated from left to right, so all nine binds run before the loop looks
    // at them, and the first failure is the one returned.
    for (auto b : {st->bind_u64(1, seq), st->bind_text(2, kind), st->bind_text(3, doc_type),
                   st->bind_u64(4, doc_no), st->bind_text(5, ts), st->bind_text(6, out.payload),
                   st->bind_blob(7, out.prev_hash), st->bind_blob(8, out.hash), st->bind_blob(9, out.sig)}) {
      if (!b) return std::unexpected(b.error());
    }
    // The journal_chain trigger checks the number and the previous hash again here, and the unique
    // pair of document type and number rejects a repeated document.
    if (auto r = st->run(); !r) return std::unexpected(r.error());
  }
  if (client_ref) {
    // Written in the same transaction as the entry, so a reference always has its entry. The
    // reference is the primary key: using it twice fails here, and the caller then undoes the new
    // entry as well.
    auto st = cached("INSERT INTO client_refs(ref, seq) VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_text(1, *client_ref); !b) return std::unexpected(b.error());
    if (auto b = st->bind_u64(2, seq); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
  }
  return out;
}

// Checks the whole journal against the public key in `spki` and returns how many entries passed, 0
// for an empty journal. It stops at the first entry that fails and names it.
std::expected<std::uint64_t, std::string> verify_journal(const FiscalStore& store, std::span<const std::uint8_t> spki) {
  auto verifier = fiscal_core::sig::Verifier::create(spki);
  if (!verifier) return std::unexpected(verifier.error().message());
  auto genesis = store.genesis();
  if (!genesis) return std::unexpected(genesis.error());
  Hash prev = *genesis;
  std::uint64_t checked = 0;
  for (;;) {
    // Reads 1000 entries at a time to bound the memory used. With 2500 entries the batches hold
    // 1000, 1000 and 500, and a fourth, empty one ends the loop.
    auto rows = store.entries_after(checked, 1000);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return checked;
    for (const auto& r : *rows) {
      // Numbers must run from 1 without gaps: if 1002 is followed by 1004, the error names 1003.
      if (r.seq != checked + 1) return std::unexpected("journal entry " + std::to_string(checked + 1) + " is missing");
      if (r.prev_hash != prev) return std::unexpected("journal chain broken at entry " + std::to_string(r.seq));
      // The hash is worked out again from the stored text before the signature is looked at, so a
      // valid signature on the hash also vouches for the payload.
      if (fiscal_core::chain::next_hash(r.prev_hash, std::string_view(r.payload)) != r.hash)
        return std::unexpected("journal entry " + std::to_string(r.seq) + " does not match its hash");
      if (!verifier->verify(r.hash, r.sig))
        return std::unexpected("journal entry " + std::to_string(r.seq) + ": signature does not verify");
      // Both move on together: `prev` is what the next entry must link to, and `checked` is the
      // count so far and the place where the next batch starts.
      prev = r.hash;
      checked = r.seq;
    }
  }
}

}  // namespace fiscal::store
