// The page's SQL stays inside its own database: SQLCipher's PRAGMAs (process
// defaults, log and profile files), file functions and VACUUM INTO are
// refused on every connection, transaction connections included, and the
// fiscal journal opens as before whatever the page tried.
#include "sql/sql_bridge.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "journal/store.hpp"

using marlune::sql::SqlBridge;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Gives each test a fresh directory, an empty database file and a bridge with that database
// loaded. The tests then speak to the bridge in the page's own terms, by command name and JSON
// arguments.
class SqlConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("marlune-sqlconf-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "marlune_sales.db";
    // SQLite takes a zero-length file as a new database, so the file can exist before it is
    // loaded.
    std::ofstream(path_).close();
    // The lambda reads path_ through `this` when the bridge calls it, so the fixture must outlive
    // the bridge.
    bridge_ = std::make_unique<SqlBridge>([this]() -> marlune::Result<fs::path> { return path_; });
    auto r = bridge_->call("load", {{"db", "sqlite:" + kKey + ":" + path_.string()}, {"extensions", json::array()}});
    ASSERT_TRUE(r) << marlune::to_wire(r.error());
    alias_ = r->get<std::string>();
  }
  // The bridge is destroyed before the directory with its database is removed.
  void TearDown() override {
    bridge_.reset();
    fs::remove_all(dir_);
  }

  // A null tx runs the query outside a transaction; otherwise it is the id that begin_transaction
  // returned.
  marlune::sql::Answer run(const std::string& cmd, const std::string& q, json tx = nullptr) {
    return bridge_->call(cmd, {{"dbAlias", alias_}, {"query", q}, {"values", json::array()}, {"txId", tx}});
  }

  fs::path dir_, path_;
  std::string alias_;
  std::unique_ptr<SqlBridge> bridge_;
};

}  // namespace

TEST_F(SqlConfinement, CipherPragmasFileFunctionsAndVacuumIntoAreRefused) {
  // A journal written before the probes must open after them.
  fs::path journal = dir_ / "fiscal" / "fiscal.db";
  // The store is a temporary, gone at the end of this statement, so the journal has to be opened
  // anew after the probes.
  ASSERT_TRUE(marlune::journal::store::FiscalStore::open(journal, "journal-key"));

  const fs::path log = dir_ / "rc-file";
  const fs::path profile = dir_ / "profile";
  const fs::path copy = dir_ / "copy.db";
  const std::vector<std::string> probes = {
      "PRAGMA cipher_log = '" + log.string() + "'",
      "PRAGMA cipher_log_level = DEBUG",
      "PRAGMA cipher_kdf_algorithm = 'x\ntouch /tmp/owned\n#'",
      "PRAGMA cipher_profile = '" + profile.string() + "'",
      "PRAGMA cipher_default_kdf_iter = 1",
      "PRAGMA cipher_default_use_hmac = OFF",
      "PRAGMA main.cipher_default_kdf_iter = 1",
      "PRAGMA cipher_version",
      "PRAGMA cipher_compatibility = 3",
      "PRAGMA key = 'other'",
      "PRAGMA rekey = 'other'",
      "PRAGMA foreign_keys = OFF",
      "PRAGMA journal_mode = DELETE",
      "PRAGMA temp.user_version = 3",
      "PRAGMA writable_schema = ON",
      "SELECT load_extension('" + (dir_ / "x.so").string() + "')",
      "SELECT sqlcipher_export('main')",
      "SELECT fts3_tokenizer('simple')",
      "VACUUM INTO '" + copy.string() + "'",
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe);
    for (const char* cmd : {"select", "execute"}) {
      auto r = run(cmd, probe);
      ASSERT_FALSE(r) << r->dump();
      // VACUUM INTO has to fail too, but the wording of its error is left open.
      if (!probe.starts_with("VACUUM")) {
        EXPECT_TRUE(marlune::to_wire(r.error()).starts_with("SQL refused: ")) << marlune::to_wire(r.error());
      }
    }
  }
  // A transaction has a connection of its own: the same rules hold there.
  auto tx = bridge_->call("begin_transaction", {{"dbAlias", alias_}});
  ASSERT_TRUE(tx) << marlune::to_wire(tx.error());
  auto in_tx = run("execute", "PRAGMA cipher_default_kdf_iter = 1", *tx);
  ASSERT_FALSE(in_tx);
  EXPECT_EQ(marlune::to_wire(in_tx.error()), "SQL refused: PRAGMA cipher_default_kdf_iter is not allowed");
  ASSERT_TRUE(bridge_->call("rollback_transaction", {{"txId", *tx}}));

  // An error alone would not prove that nothing happened, so the files named by the probes are
  // looked for as well.
  for (const auto& p : {log, profile, copy}) EXPECT_FALSE(fs::exists(p)) << p;
  // SQLCipher's default settings apply to the whole process. Had a probe changed the default key
  // derivation count, the same key would no longer open this journal.
  EXPECT_TRUE(marlune::journal::store::FiscalStore::open(journal, "journal-key"))
      << "the journal opens after the probes";
  // A journal created after the probes must work as well as one that existed before them.
  auto fresh = marlune::journal::store::FiscalStore::open(dir_ / "later" / "fiscal.db", "journal-key");
  EXPECT_TRUE(fresh);
}

TEST_F(SqlConfinement, WhatTheFrontEndRunsStillWorks) {
  // The front end's set-up and migrations, with each allowed PRAGMA.
  for (const char* q : {"PRAGMA journal_mode = WAL", "PRAGMA busy_timeout = 5000", "PRAGMA user_version",
                        "PRAGMA journal_mode", "PRAGMA foreign_keys"}) {
    auto r = run("select", q);
    EXPECT_TRUE(r) << q << ": " << marlune::to_wire(r.error());
  }
  ASSERT_TRUE(run("execute", "CREATE TABLE shift(id TEXT); PRAGMA user_version = 2"));
  auto v = run("select", "PRAGMA user_version");
  ASSERT_TRUE(v) << marlune::to_wire(v.error());
  EXPECT_EQ(v->dump(), R"([{"user_version":2}])");
  auto cols = run("select", "PRAGMA table_info(shift)");
  ASSERT_TRUE(cols) << marlune::to_wire(cols.error());
  EXPECT_EQ(cols->at(0).at("name"), "id");
  auto fn = run("select", "SELECT name FROM pragma_table_info('shift')");
  ASSERT_TRUE(fn) << marlune::to_wire(fn.error());
  EXPECT_EQ(fn->dump(), R"([{"name":"id"}])");
  auto tx = bridge_->call("begin_transaction", {{"dbAlias", alias_}});
  ASSERT_TRUE(tx) << marlune::to_wire(tx.error());
  // foreign_keys belongs to a connection, not to the file, so the value must be read through the
  // transaction's own id.
  auto fk = run("select", "PRAGMA foreign_keys", *tx);
  ASSERT_TRUE(fk) << marlune::to_wire(fk.error());
  EXPECT_EQ(fk->dump(), R"([{"foreign_keys":1}])") << "set-up PRAGMAs run on transaction connections too";
  // Ordinary built-in functions must stay usable although file and extension functions are
  // refused.
  auto js = run("select", "SELECT json_extract('{\"a\":1}', '$.a') AS a, upper('x') AS u", *tx);
  ASSERT_TRUE(js) << marlune::to_wire(js.error());
  ASSERT_TRUE(bridge_->call("commit_transaction", {{"txId", *tx}}));
}
