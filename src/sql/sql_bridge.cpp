#include "sql/sql_bridge.hpp"

#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace marlune::sql {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kScheme = "sqlite:";
constexpr int kBusyTimeoutMs = 5000;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// What the page's SQL may do beyond reading and writing its own tables. The
// front end sets its journal mode and busy time-out, reads and sets its
// schema version and lists a table's columns; everything else a PRAGMA can
// reach (SQLCipher's process-wide cipher defaults, its log and profile
// files among them) stays out of its hands. Our own set-up PRAGMAs run
// before the authorizer is installed.
struct PagePragma {
  std::string_view name;
  bool may_set;                 // with an argument (table_info: the table's name)
  std::string_view only_value;  // when not empty, the one value it may be set to
};
constexpr PagePragma kPagePragmas[] = {
    {"journal_mode", true, "wal"}, {"busy_timeout", true, ""},  {"user_version", true, ""},
    {"table_info", true, ""},      {"foreign_keys", false, ""},  // read back only; the bridge switches it on
};

// Functions that reach files or raw pointers: never callable from page SQL.
constexpr std::string_view kRefusedFunctions[] = {"load_extension", "sqlcipher_export", "fts3_tokenizer",
                                                  "readfile",       "writefile",        "edit"};

constexpr std::string_view kRefused = "SQL refused: ";

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool pragma_allowed(const char* name, const char* value, const char* schema) {
  if (name == nullptr) return false;
  if (schema != nullptr && !same_name(schema, "main")) return false;
  for (const PagePragma& p : kPagePragmas) {
    if (!same_name(name, p.name)) continue;
    if (value == nullptr) return true;
    if (!p.may_set) return false;
    return p.only_value.empty() || same_name(value, p.only_value);
  }
  return false;
}

bool function_refused(const char* name) {
  if (name == nullptr) return true;
  for (std::string_view f : kRefusedFunctions)
    if (same_name(name, f)) return true;
  return false;
}

// The authorizer of every page connection: no other database file (ATTACH),
// only the PRAGMAs above, none of the file functions. The refusal's reason
// is kept for the error text.
int page_authorizer(void* reason_out, int action, const char* a3, const char* a4, const char* a5, const char*) {
  auto* reason = static_cast<std::string*>(reason_out);
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      *reason = "ATTACH and DETACH are not allowed";
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      if (pragma_allowed(a3, a4, a5)) return SQLITE_OK;
      *reason = "PRAGMA " + std::string(a3 != nullptr ? a3 : "") + " is not allowed";
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      if (!function_refused(a4)) return SQLITE_OK;
      *reason = "function " + std::string(a4 != nullptr ? a4 : "") + " is not allowed";
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

// One SQLite connection; statements on it are serialised by its mutex.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db_); }

  static Result<std::shared_ptr<Connection>> open(const std::filesystem::path& path, const std::string& key) {
    auto c = std::shared_ptr<Connection>(new Connection());
    auto db = marlune::sqlite::open_keyed(path.native(), key, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return fail(to_wire(db.error()));
    c->db_ = db->release();
    sqlite3_limit(c->db_, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_busy_timeout(c->db_, kBusyTimeoutMs);
    // The first statement reads the file: a wrong key fails here. Our own
    // set-up runs before the page's rules apply, on every connection.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA foreign_keys = ON", "PRAGMA temp_store = MEMORY"}) {
      MARLUNE_TRY(c->run(pragma, json::array(), false));
    }
    sqlite3_set_authorizer(c->db_, page_authorizer, &c->refusal_);
    return c;
  }

  // Runs every statement of `sql`, binding `values` by position to each.
  // Answers the rows of the last statement that produced rows (as objects)
  // or, with `rows` false, [rows affected, last insert id].
  // `tx` names the transaction the caller means (0: none); a connection
  // given back and taken by another transaction refuses a late statement of
  // the one before.
  Result<ordered_json> run(std::string_view sql, const json& values, bool rows, std::uint64_t tx = 0) {
    // SQLite reads text only up to a NUL, so its tail would never move past
    // one and the loop below would spin with the connection locked.
    if (sql.find('\0') != std::string_view::npos)
      return fail(std::string(kRefused) + "the query holds a NUL character");
    std::lock_guard lock(mutex_);
    if (tx != tx_) return fail("transaction " + std::to_string(tx) + " not found");
    return run_locked(sql, values, rows);
  }

  // BEGIN on this connection for transaction `tx`.
  Result<void> begin(std::uint64_t tx) {
    std::lock_guard lock(mutex_);
    if (tx_ != 0) return fail("the connection is in another transaction");
    MARLUNE_TRY(run_locked("BEGIN", json::array(), false));
    tx_ = tx;
    return {};
  }

  // COMMIT or ROLLBACK of transaction `tx`; `ended` tells whether the
  // connection left it (a failed COMMIT leaves it open: the page may retry
  // or roll back).
  Result<void> end(std::uint64_t tx, bool commit, bool& ended) {
    std::lock_guard lock(mutex_);
    ended = false;
    if (tx != tx_) return fail("transaction " + std::to_string(tx) + " not found");
    auto r = run_locked(commit ? "COMMIT" : "ROLLBACK", json::array(), false);
    if (!r && commit) return std::unexpected(r.error());
    tx_ = 0;
    ended = true;
    if (!r) return std::unexpected(r.error());
    return {};
  }

  // No transaction left open on it: it may serve the next one.
  bool idle() {
    std::lock_guard lock(mutex_);
    return tx_ == 0 && sqlite3_get_autocommit(db_) != 0;
  }

 private:
  Connection() = default;

  Result<ordered_json> run_locked(std::string_view sql, const json& values, bool rows) {
    ordered_json out = ordered_json::array();
    std::int64_t before = sqlite3_total_changes64(db_);
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
      sqlite3_stmt* st = nullptr;
      const char* next = nullptr;
      refusal_.clear();
      if (const int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st, &next); rc != SQLITE_OK) {
        if (!refusal_.empty()) return fail(std::string(kRefused) + refusal_);
        return fail(sqlite3_errmsg(db_));
      }
      tail = next;
      if (!st) continue;  // white space or a comment
      std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(st, sqlite3_finalize);
      MARLUNE_TRY(bind(st, values));
      ordered_json produced = ordered_json::array();
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        if (rows) produced.push_back(row(st));
      }
      if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db_));
      if (rows && sqlite3_column_count(st) > 0) out = std::move(produced);
    }
    if (rows) return out;
    return ordered_json::array({sqlite3_total_changes64(db_) - before, sqlite3_last_insert_rowid(db_)});
  }

  Result<void> bind(sqlite3_stmt* st, const json& values) {
    int n = sqlite3_bind_parameter_count(st);
    for (int i = 0; i < n && i < static_cast<int>(values.size()); ++i) {
      const json& v = values[static_cast<std::size_t>(i)];
      int rc;
      if (v.is_null()) {
        rc = sqlite3_bind_null(st, i + 1);
      } else if (v.is_boolean()) {
        rc = sqlite3_bind_int(st, i + 1, v.get<bool>() ? 1 : 0);
      } else if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        rc = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? sqlite3_bind_int64(st, i + 1, static_cast<std::int64_t>(u))
                 : sqlite3_bind_double(st, i + 1, static_cast<double>(u));
      } else if (v.is_number_integer()) {
        rc = sqlite3_bind_int64(st, i + 1, v.get<std::int64_t>());
      } else if (v.is_number_float()) {
        rc = sqlite3_bind_double(st, i + 1, v.get<double>());
      } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(st, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        auto s = v.dump();
        rc = sqlite3_bind_text64(st, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
    }
    return {};
  }

  static ordered_json row(sqlite3_stmt* st) {
    ordered_json r = ordered_json::object();
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st, i);
      ordered_json& cell = r[name ? name : ""];
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
          cell = sqlite3_column_int64(st, i);
          break;
        case SQLITE_FLOAT:
          cell = sqlite3_column_double(st, i);
          break;
        case SQLITE_TEXT:
          cell = std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                             static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
          break;
        case SQLITE_BLOB: {
          auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
          cell = ordered_json::array();
          for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) cell.push_back(p[k]);
          break;
        }
        default:
          cell = nullptr;
      }
    }
    return r;
  }

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::string refusal_;   // why the authorizer refused the last statement
  std::uint64_t tx_ = 0;  // the transaction it serves, 0 for none
};

struct Database {
  std::filesystem::path path;
  std::string key;
  std::shared_ptr<Connection> main;
  // Keyed connections between transactions. Keying a new connection with
  // the passphrase stretches it again (a tenth of a second or more), so a
  // transaction takes one of these and gives it back when it ends.
  std::vector<std::shared_ptr<Connection>> idle;  // guarded by the bridge's mutex
};

struct Transaction {
  std::shared_ptr<Database> db;
  std::shared_ptr<Connection> conn;
};

Result<std::string> text_arg(const json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return fail(std::string("missing required key ") + key);
  const json& v = args.at(key);
  if (!v.is_string()) return fail(std::string("invalid type for ") + key + ", expected a string");
  return v.get<std::string>();
}

Result<std::uint64_t> tx_arg(const json& v) {
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    return fail("invalid transaction id");
  return v.get<std::uint64_t>();
}

}  // namespace

Result<std::string> key_from_connection(std::string_view conn, const std::filesystem::path& allowed) {
  std::string suffix = ":" + allowed.string();
  if (!conn.starts_with(kScheme) || conn.size() < kScheme.size() + suffix.size() || !conn.ends_with(suffix))
    return fail("the database may only be opened at " + allowed.string());
  auto key = conn.substr(kScheme.size(), conn.size() - kScheme.size() - suffix.size());
  if (key.empty()) return fail("the connection text has no database key");
  return std::string(key);
}

struct SqlBridge::Impl {
  AllowedPath allowed;
  asio::thread_pool pool;
  std::mutex mutex;  // guards the two maps
  std::map<std::string, std::shared_ptr<Database>> dbs;
  std::map<std::uint64_t, Transaction> txs;
  std::uint64_t next_tx = 1;

  Impl(AllowedPath a, std::size_t workers) : allowed(std::move(a)), pool(workers) {}

  Result<std::shared_ptr<Database>> database(const json& args) {
    auto alias = text_arg(args, "dbAlias");
    if (!alias) return std::unexpected(alias.error());
    std::lock_guard lock(mutex);
    auto it = dbs.find(*alias);
    if (it == dbs.end()) return fail("database " + *alias + " is not loaded");
    return it->second;
  }

  // The connection a statement runs on: its transaction's, else the main one.
  Result<std::pair<std::shared_ptr<Connection>, std::uint64_t>> connection(const json& args) {
    auto db = database(args);
    if (!db) return std::unexpected(db.error());
    if (args.contains("txId") && !args.at("txId").is_null()) {
      auto id = tx_arg(args.at("txId"));
      if (!id) return std::unexpected(id.error());
      std::lock_guard lock(mutex);
      auto it = txs.find(*id);
      if (it == txs.end() || it->second.db != *db) return fail("transaction " + std::to_string(*id) + " not found");
      return std::pair{it->second.conn, *id};
    }
    return std::pair{(*db)->main, std::uint64_t{0}};
  }

  Result<ordered_json> load(const json& args) {
    auto conn = text_arg(args, "db");
    if (!conn) return std::unexpected(conn.error());
    if (args.contains("extensions")) {
      const json& ext = args.at("extensions");
      if (!ext.is_null() && !(ext.is_array() && ext.empty())) return fail("extensions are not allowed");
    }
    auto path = allowed();
    if (!path) return std::unexpected(path.error());
    auto key = key_from_connection(*conn, *path);
    if (!key) return std::unexpected(key.error());
    std::string alias = std::string(kScheme) + path->string();
    {
      std::lock_guard lock(mutex);
      if (auto it = dbs.find(alias); it != dbs.end()) {
        if (it->second->key != *key) return fail("the database is already open with another key");
        return ordered_json(alias);
      }
    }
    auto c = Connection::open(*path, *key);
    if (!c) return std::unexpected(c.error());
    auto db = std::make_shared<Database>(Database{*path, *key, *c, {}});
    {
      std::lock_guard lock(mutex);
      dbs.emplace(alias, db);
    }
    // The first transaction (most often the first sale) should not wait for
    // the key stretch: key its connection now, beside the page's reads.
    asio::post(pool, [this, db] {
      if (auto spare = Connection::open(db->path, db->key)) give_back(*db, *spare);
    });
    return ordered_json(alias);
  }

  Result<std::shared_ptr<Connection>> take(Database& db) {
    {
      std::lock_guard lock(mutex);
      if (!db.idle.empty()) {
        auto c = std::move(db.idle.back());
        db.idle.pop_back();
        return c;
      }
    }
    return Connection::open(db.path, db.key);
  }

  void give_back(Database& db, std::shared_ptr<Connection> c) {
    if (!c->idle()) return;  // a failed rollback left it in a transaction: close it
    std::lock_guard lock(mutex);
    db.idle.push_back(std::move(c));
  }

  Result<ordered_json> statement(const json& args, bool rows) {
    auto query = text_arg(args, "query");
    if (!query) return std::unexpected(query.error());
    json values = json::array();
    if (args.contains("values") && !args.at("values").is_null()) {
      values = args.at("values");
      if (!values.is_array()) return fail("values must be a list");
    }
    auto conn = connection(args);
    if (!conn) return std::unexpected(conn.error());
    return conn->first->run(*query, values, rows, conn->second);
  }

  Result<ordered_json> begin(const json& args) {
    auto db = database(args);
    if (!db) return std::unexpected(db.error());
    // A transaction has a connection of its own, so statements outside it
    // never see or join its uncommitted work.
    auto conn = take(**db);
    if (!conn) return std::unexpected(conn.error());
    std::unique_lock lock(mutex);
    std::uint64_t id = next_tx++;
    txs.emplace(id, Transaction{*db, *conn});
    lock.unlock();
    if (auto r = (*conn)->begin(id); !r) {
      lock.lock();
      txs.erase(id);
      lock.unlock();
      give_back(**db, *conn);
      return std::unexpected(r.error());
    }
    return ordered_json(id);
  }

  Result<ordered_json> finish(const json& args, bool commit) {
    if (!args.is_object() || !args.contains("txId")) return fail("missing required key txId");
    auto id = tx_arg(args.at("txId"));
    if (!id) return std::unexpected(id.error());
    Transaction tx;
    {
      std::lock_guard lock(mutex);
      auto it = txs.find(*id);
      if (it == txs.end()) return fail("transaction " + std::to_string(*id) + " not found");
      tx = it->second;
    }
    bool ended = false;
    auto r = tx.conn->end(*id, commit, ended);
    if (!ended) return std::unexpected(r.error());
    {
      std::lock_guard lock(mutex);
      txs.erase(*id);
    }
    give_back(*tx.db, std::move(tx.conn));
    if (!r) return std::unexpected(r.error());
    return ordered_json(nullptr);
  }

  Result<ordered_json> dispatch(std::string_view cmd, const json& args) {
    try {
      if (cmd == "load") return load(args);
      if (cmd == "execute") return statement(args, false);
      if (cmd == "select") return statement(args, true);
      if (cmd == "begin_transaction") return begin(args);
      if (cmd == "commit_transaction") return finish(args, true);
      if (cmd == "rollback_transaction") return finish(args, false);
      return fail("Command " + std::string(cmd) + " not found");
    } catch (const std::exception& e) {
      return fail(e.what());
    }
  }
};

SqlBridge::SqlBridge(AllowedPath allowed, std::size_t workers)
    : impl_(std::make_shared<Impl>(std::move(allowed), workers)) {}

SqlBridge::~SqlBridge() { impl_->pool.join(); }

namespace {

// The page reads the error's wire text.
Answer answer(Result<ordered_json> r) {
  if (!r) return std::unexpected(to_wire(r.error()));
  return std::move(*r);
}

}  // namespace

void SqlBridge::invoke(std::string_view cmd, const nlohmann::json& args, Reply reply) {
  asio::post(impl_->pool, [impl = impl_, cmd = std::string(cmd), args, reply = std::move(reply)]() {
    reply(answer(impl->dispatch(cmd, args)));
  });
}

Answer SqlBridge::call(std::string_view cmd, const nlohmann::json& args) { return answer(impl_->dispatch(cmd, args)); }

}  // namespace marlune::sql
