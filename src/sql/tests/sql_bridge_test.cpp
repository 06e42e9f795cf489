/*
 * These tests drive the bridge through its named commands against a real keyed database file in a
 * temporary folder. `load` turns a connection string into an alias, which the later calls pass as
 * `dbAlias`; `begin_transaction` returns an id, which travels as `txId` until a commit or rollback
 * ends it. Connections opened directly with sqlite3 stand beside the bridge to check what it
 * leaves on disk and to hold a lock against it. Answers are mostly compared as dumped JSON text,
 * so column order and number form count too.
 */
#include "sql/sql_bridge.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

using marlune::sql::SqlBridge;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sixty-four characters, handed over as passphrase text. It holds no colon, so it says nothing
// about splitting the connection string; the last test covers that.
const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives each test its own folder, an empty database file and a fresh bridge.
class SqlBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. The folder is removed before use as
    // well, because a killed run may have left one under the same name.
    dir_ = fs::temp_directory_path() / ("marlune-sql-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "marlune_sales.db";
    // SQLite takes a zero-length file as a new database, so a test starts without tables and no
    // key is fixed until something is written.
    std::ofstream(path_).close();
    // The lambda captures the fixture and reads `path_` when it is called, so the bridge must not
    // outlive the fixture.
    bridge_ = std::make_unique<SqlBridge>([this]() -> marlune::Result<fs::path> { return path_; });
  }
  void TearDown() override {
    // The bridge goes first, so the folder is not deleted under a live one.
    bridge_.reset();
    fs::remove_all(dir_);
  }

  // Builds `sqlite:<key>:<path>` and returns the alias. A failure is recorded but does not stop
  // the test; the caller then continues with an empty alias.
  std::string load(const std::string& key = kKey) {
    auto r = bridge_->call("load", {{"db", "sqlite:" + key + ":" + path_.string()}, {"extensions", json::array()}});
    EXPECT_TRUE(r.has_value()) << marlune::to_wire(r.error());
    return r ? r->get<std::string>() : "";
  }

  // `values` fill the `?` marks in order. The default `tx` becomes JSON null, which runs the
  // statement outside any transaction.
  marlune::sql::Answer exec(const std::string& alias, const std::string& q, json values = json::array(),
                            json tx = nullptr) {
    return bridge_->call("execute", {{"dbAlias", alias}, {"query", q}, {"values", values}, {"txId", tx}});
  }
  marlune::sql::Answer select(const std::string& alias, const std::string& q, json tx = nullptr) {
    return bridge_->call("select", {{"dbAlias", alias}, {"query", q}, {"values", json::array()}, {"txId", tx}});
  }

  fs::path dir_, path_;
  std::unique_ptr<SqlBridge> bridge_;
};

}  // namespace

TEST_F(SqlBridgeTest, ExecuteSelectAndMigrationAsThePageDoes) {
  auto alias = load();
  EXPECT_EQ(alias.find(kKey), std::string::npos) << "the alias must not carry the key";
  // One call carries three statements. The later reads of `products` and of `user_version` show
  // that the first and the last of them ran.
  ASSERT_TRUE(exec(alias,
                   "CREATE TABLE products(id INTEGER PRIMARY KEY, name TEXT, price REAL, img BLOB);"
                   "CREATE TABLE shift(id TEXT); PRAGMA user_version = 2;"));
  // The answer is the number of changed rows followed by the last row id: `[1,1]` here, then
  // `[1,2]` for the second insert, which again changes one row but gets id 2.
  auto ins = exec(alias, "INSERT INTO products(name, price) VALUES (?, ?)", {"Tea", 1.5});
  ASSERT_TRUE(ins) << marlune::to_wire(ins.error());
  EXPECT_EQ(ins->dump(), "[1,1]");
  ins = exec(alias, "INSERT INTO products(name, price, img) VALUES (?, ?, x'0102')", {"Coffee \"dark\"", nullptr});
  EXPECT_EQ(ins->dump(), "[1,2]");
  auto rows = select(alias, "SELECT id, name, price, img FROM products ORDER BY id");
  ASSERT_TRUE(rows) << marlune::to_wire(rows.error());
  // Keys follow the SELECT list, not the alphabet. SQL NULL comes back as null, and the blob
  // x'0102' as the array of its byte values, [1,2].
  EXPECT_EQ(
      rows->dump(),
      R"([{"id":1,"name":"Tea","price":1.5,"img":null},{"id":2,"name":"Coffee \"dark\"","price":null,"img":[1,2]}])");
  auto v = select(alias, "PRAGMA user_version");
  EXPECT_EQ(v->dump(), R"([{"user_version":2}])");
  auto mode = select(alias, "PRAGMA journal_mode");
  EXPECT_EQ(mode->dump(), R"([{"journal_mode":"wal"}])");
  // SQLite keeps this setting per connection and leaves it off by default, so it has to be asked
  // through the bridge and cannot be read from the file.
  auto fk = select(alias, "PRAGMA foreign_keys");
  EXPECT_EQ(fk->dump(), R"([{"foreign_keys":1}])");
  // a second load answers the same alias
  EXPECT_EQ(load(), alias);
}

TEST_F(SqlBridgeTest, TransactionsCommitAndRollBack) {
  auto alias = load();
  ASSERT_TRUE(exec(alias, "CREATE TABLE t(x INTEGER)"));
  auto tx = bridge_->call("begin_transaction", {{"dbAlias", alias}});
  ASSERT_TRUE(tx) << marlune::to_wire(tx.error());
  ASSERT_TRUE(exec(alias, "INSERT INTO t VALUES (1)", json::array(), *tx));
  // Without a `txId` the read must not use the transaction's connection, where the new row would
  // already count. It sees the last committed state: 0 before the commit, 1 after it.
  EXPECT_EQ(select(alias, "SELECT count(*) AS n FROM t")->dump(), R"([{"n":0}])") << "not visible outside";
  ASSERT_TRUE(bridge_->call("commit_transaction", {{"txId", *tx}}));
  EXPECT_EQ(select(alias, "SELECT count(*) AS n FROM t")->dump(), R"([{"n":1}])");

  auto tx2 = bridge_->call("begin_transaction", {{"dbAlias", alias}});
  ASSERT_TRUE(exec(alias, "INSERT INTO t VALUES (2)", json::array(), *tx2));
  ASSERT_TRUE(bridge_->call("rollback_transaction", {{"txId", *tx2}}));
  // Still 1: the row with value 2 went away with the rollback.
  EXPECT_EQ(select(alias, "SELECT count(*) AS n FROM t")->dump(), R"([{"n":1}])");
  // A rollback uses up the id, so a commit that comes after it has nothing to act on.
  auto gone = bridge_->call("commit_transaction", {{"txId", *tx2}});
  ASSERT_FALSE(gone);
}

// A connection keyed with the passphrase alone, as every page database so
// far was written and as any SQLCipher 4 reader opens it.
std::vector<std::string> plain_rows(const fs::path& path, const std::string& key, const char* write = nullptr) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The key has to be set before the first statement, because SQLCipher needs it to read the first
  // page.
  sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size()));
  if (write != nullptr) {
    EXPECT_EQ(sqlite3_exec(db, write, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  std::vector<std::string> rows;
  // sqlite3_exec calls this once per row, and returning anything but 0 would abort the query. A
  // NULL cell is kept as an empty string.
  auto add = [](void* out, int, char** cells, char**) {
    static_cast<std::vector<std::string>*>(out)->push_back(cells[0] ? cells[0] : "");
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(db, "SELECT x FROM t ORDER BY x", add, &rows, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  return rows;
}

TEST_F(SqlBridgeTest, AFileKeyedWithThePassphraseOpensAndWhatTheBridgeWritesStillOpensSo) {
  // written before: the passphrase keying, WAL, one row
  plain_rows(path_, kKey, "PRAGMA journal_mode = WAL; CREATE TABLE t(x TEXT); INSERT INTO t VALUES ('before')");
  auto alias = load();
  EXPECT_EQ(select(alias, "SELECT x FROM t")->dump(), R"([{"x":"before"}])");
  // Each row gets a transaction of its own, so the check covers repeated writes through the
  // transaction path and not just plain `execute`.
  for (const char* x : {"first", "second", "third"}) {
    auto tx = bridge_->call("begin_transaction", {{"dbAlias", alias}});
    ASSERT_TRUE(tx) << marlune::to_wire(tx.error());
    ASSERT_TRUE(exec(alias, "INSERT INTO t VALUES (?)", {x}, *tx));
    ASSERT_TRUE(bridge_->call("commit_transaction", {{"txId", *tx}}));
  }
  // Destroying the bridge first means the reader depends on the file and the passphrase alone,
  // with no bridge connection still open.
  bridge_.reset();
  // read after: the passphrase alone still opens what the bridge wrote
  EXPECT_EQ(plain_rows(path_, kKey), (std::vector<std::string>{"before", "first", "second", "third"}));
}

TEST_F(SqlBridgeTest, ATransactionsConnectionServesTheNextOnlyOnceItHasLeftIt) {
  auto alias = load();
  // The deferred reference is checked at COMMIT, not at the INSERT. A row in `c` pointing to a
  // missing parent 7 is therefore accepted first and makes the commit fail.
  ASSERT_TRUE(exec(alias,
                   "CREATE TABLE p(id INTEGER PRIMARY KEY);"
                   "CREATE TABLE c(p INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"
                   "CREATE TABLE t(x INTEGER)"));
  auto begin = [&] { return bridge_->call("begin_transaction", {{"dbAlias", alias}}); };
  // Joins both answers, `c` first and then `t`.
  auto count = [&] {
    return select(alias, "SELECT count(*) AS n FROM c")->dump() + select(alias, "SELECT count(*) AS n FROM t")->dump();
  };

  // a COMMIT refused by a deferred key keeps the transaction open
  auto bad = begin();
  ASSERT_TRUE(bad) << marlune::to_wire(bad.error());
  ASSERT_TRUE(exec(alias, "INSERT INTO c VALUES (7)", json::array(), *bad));
  ASSERT_FALSE(bridge_->call("commit_transaction", {{"txId", *bad}}));
  ASSERT_TRUE(exec(alias, "INSERT INTO t VALUES (1)", json::array(), *bad)) << "still open after the refused commit";
  ASSERT_TRUE(bridge_->call("rollback_transaction", {{"txId", *bad}}));

  // the next transaction starts clean and a late statement of the old one
  // never lands in it
  auto next = begin();
  ASSERT_TRUE(next) << marlune::to_wire(next.error());
  // The old id must be refused even if its connection now serves `next`; otherwise the value 2
  // would be committed along with 3.
  auto late = exec(alias, "INSERT INTO t VALUES (2)", json::array(), *bad);
  ASSERT_FALSE(late);
  EXPECT_EQ(marlune::to_wire(late.error()), "transaction " + bad->dump() + " not found");
  ASSERT_FALSE(bridge_->call("rollback_transaction", {{"txId", *bad}}));
  ASSERT_TRUE(exec(alias, "INSERT INTO t VALUES (3)", json::array(), *next));
  ASSERT_TRUE(bridge_->call("commit_transaction", {{"txId", *next}}));
  // The 7 in `c` and the 1 in `t` were rolled back and the 2 was refused, so `c` is empty and `t`
  // holds only the 3.
  EXPECT_EQ(count(), R"([{"n":0}][{"n":1}])");
  EXPECT_EQ(select(alias, "SELECT x FROM t")->dump(), R"([{"x":3}])");

  // two transactions at once still get a connection each
  auto a = begin(), b = begin();
  // Both can be open together only because beginning does not take the write lock, of which SQLite
  // has one per database.
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(exec(alias, "INSERT INTO t VALUES (4)", json::array(), *a));
  // `t` holds the 3 from before. The uncommitted 4 would make the count 2 if both ids shared a
  // connection.
  EXPECT_EQ(select(alias, "SELECT count(*) AS n FROM t", *b)->dump(), R"([{"n":1}])") << "b does not see a's work";
  ASSERT_TRUE(bridge_->call("commit_transaction", {{"txId", *a}}));
  ASSERT_TRUE(bridge_->call("rollback_transaction", {{"txId", *b}}));
}

TEST_F(SqlBridgeTest, AWriterHoldingTheLockGivesDatabaseIsLocked) {
  auto alias = load();
  ASSERT_TRUE(exec(alias, "CREATE TABLE t(x INTEGER)"));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  sqlite3_key_v2(other, "main", kKey.data(), static_cast<int>(kKey.size()));
  // BEGIN IMMEDIATE takes the write lock at once, and it stays held until the ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES (9)", nullptr, nullptr, nullptr), SQLITE_OK);
  // through the worker pool, as the page calls it
  std::promise<marlune::sql::Answer> done;
  bridge_->invoke("execute", {{"dbAlias", alias}, {"query", "INSERT INTO t VALUES (1)"}, {"values", json::array()}},
                  [&](marlune::sql::Answer a) { done.set_value(std::move(a)); });
  // Waits for the callback, which refers to the local `done`. The lock is released only after the
  // answer is in; released earlier, a write still waiting for it could succeed.
  auto r = done.get_future().get();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(r);
  EXPECT_NE(marlune::to_wire(r.error()).find("database is locked"), std::string::npos) << marlune::to_wire(r.error());
}

TEST_F(SqlBridgeTest, RefusesWrongKeyOtherPathsExtensionsAndAttach) {
  {
    auto alias = load();
    // Puts content under `kKey` into the file. While it is still empty, no key would be wrong for
    // it.
    ASSERT_TRUE(exec(alias, "CREATE TABLE t(x)"));
  }
  // A new bridge, so the wrong key cannot be answered from a database that the first one already
  // has open.
  bridge_ = std::make_unique<SqlBridge>([this]() -> marlune::Result<fs::path> { return path_; });
  // As long as the right key, so the refusal cannot be due to its length.
  std::string wrong(64, 'f');
  auto r = bridge_->call("load", {{"db", "sqlite:" + wrong + ":" + path_.string()}, {"extensions", json::array()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()).find(wrong), std::string::npos) << "no key in the error text";

  auto other = dir_ / "other.db";
  r = bridge_->call("load", {{"db", "sqlite:" + kKey + ":" + other.string()}});
  ASSERT_FALSE(r);
  // Opening the path could have created the file, so its absence shows that the refusal came
  // earlier.
  EXPECT_FALSE(fs::exists(other));

  r = bridge_->call("load", {{"db", "sqlite:" + kKey + ":" + path_.string()}, {"extensions", json::array({"x"})}});
  ASSERT_FALSE(r);

  auto alias = load();
  // The path is a bound value here, so the statement text itself does not name the file.
  auto att = exec(alias, "ATTACH DATABASE ? AS x", {other.string()});
  ASSERT_FALSE(att);
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(SqlBridgeTest, AQueryHoldingANulIsRefusedAndTheConnectionStaysUsable) {
  auto alias = load();
  using namespace std::string_literals;
  // The `s` suffix keeps what follows the NUL, where a plain literal would be cut short. The cases
  // place it in the middle, alone and at the very end.
  for (const std::string& q : {"SELECT 1;\0SELECT 2"s, "\0"s, "SELECT 1 AS a\0"s}) {
    auto r = select(alias, q);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(marlune::to_wire(r.error()), "SQL refused: the query holds a NUL character");
  }
  auto r = select(alias, "SELECT 1 AS a");
  ASSERT_TRUE(r.has_value()) << marlune::to_wire(r.error());
  EXPECT_EQ(r->dump(), R"([{"a":1}])");
}

// The key is what lies between the leading `sqlite:` and the colon before the expected path, so a
// colon within it does not end it. An empty key, another path and another scheme are each refused.
TEST(SqlConnectionText, KeyMayHoldColonsAndQuotes) {
  fs::path p = "/data/marlune_sales/marlune_sales.db";
  EXPECT_EQ(marlune::sql::key_from_connection("sqlite:a:b'c:" + p.string(), p).value(), "a:b'c");
  EXPECT_FALSE(marlune::sql::key_from_connection("sqlite::" + p.string(), p));
  EXPECT_FALSE(marlune::sql::key_from_connection("sqlite:k:/elsewhere.db", p));
  EXPECT_FALSE(marlune::sql::key_from_connection("mysql:k:" + p.string(), p));
}
