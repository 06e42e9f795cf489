/*
 * These tests pin down where the database key comes from: the memory cache, the OS keystore, the
 * key file, or a newly made key. Each one sets up a store, a key file and a database file, asks
 * for the key, and then checks both the answer and what was written or deleted. The rule behind
 * most of them is that a new key may be made only while no database has content, since existing
 * data could not be opened with it.
 */
#include "db_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using db_key::AppDirs;
using db_key::KeyCache;
using fiscal::keystore::MemoryStore;
namespace fs = std::filesystem;

namespace {

// Holds one folder tree, an in-memory store and a cache per test.
class DbKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("marlune-dbkey-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // The two folders are only named, not created, so a test begins as a machine without any
    // earlier data.
    dirs_ = AppDirs{root_ / "data", root_ / "local"};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "data" / "marlune_sales"; }
  fs::path key_file() const { return folder() / "db_key"; }
  fs::path db_file() const { return folder() / "marlune_sales.db"; }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Keeps just the permission bits, for comparison with values such as 0600.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  // Uses the shared `cache_`, so a second call in the same test may be answered from memory. Tests
  // that need a fresh lookup pass a cache of their own.
  std::expected<std::string, std::string> resolve() { return db_key::get_machine_db_key(dirs_, store_, cache_); }

  fs::path root_;
  AppDirs dirs_{fs::path(), fs::path()};
  MemoryStore store_;
  KeyCache cache_;
};

// Sixty-four lower-case hex digits, which tells a generated key from the fixed strings used here,
// such as "legacy-key".
bool is_new_key(const std::string& k) {
  return k.size() == 64 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST_F(DbKeyTest, CleanMachineStoresANewKeyAndWritesNoFile) {
  auto k = resolve();
  ASSERT_TRUE(k) << k.error();
  EXPECT_TRUE(is_new_key(*k));
  EXPECT_EQ(store_.get("app-db-key")->value(), *k);
  EXPECT_FALSE(fs::exists(key_file()));
  // served from memory afterwards
  store_.fail(MemoryStore::Op::Get, "broken");
  EXPECT_EQ(resolve().value(), *k);
}

TEST_F(DbKeyTest, KeyFileFromAnOlderInstallationMovesIntoTheStore) {
  // The surrounding spaces and the newline are not part of the key: both the answer and the stored
  // item are "legacy-key".
  write(key_file(), "  legacy-key\n");
  EXPECT_EQ(resolve().value(), "legacy-key");
  EXPECT_EQ(store_.get("app-db-key")->value(), "legacy-key");
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(DbKeyTest, StoredKeyWinsAndOnlyAnIdenticalFileIsDeleted) {
  store_.put_raw("app-db-key", "stored");
  write(key_file(), "stored");
  EXPECT_EQ(resolve().value(), "stored");
  EXPECT_FALSE(fs::exists(key_file()));

  // With the first cache, "stored" would come from memory and the differing file would never be
  // looked at.
  KeyCache fresh;
  write(key_file(), "other");
  EXPECT_EQ(db_key::get_machine_db_key(dirs_, store_, fresh).value(), "stored");
  EXPECT_EQ(read(key_file()), "other");
}

TEST_F(DbKeyTest, UnavailableStoreFallsBackToAnOwnerOnlyKeyFile) {
  store_.fail(MemoryStore::Op::Get, "Couldn't access platform secure storage: no bus");
  // The file exists but is empty, so no data depends on an older key and a new one may be made.
  write(db_file(), "");  // just created by ensure_db_file
  auto k = resolve();
  ASSERT_TRUE(k) << k.error();
  EXPECT_TRUE(is_new_key(*k));
  EXPECT_EQ(read(key_file()), *k);
  EXPECT_EQ(mode(key_file()), 0600u);
  // After the failed read no write to the store is attempted; the file is the key's only home.
  EXPECT_EQ(store_.calls(MemoryStore::Op::Set), 0u);
}

TEST_F(DbKeyTest, NoKeyForADatabaseWithContentIsAnErrorAndWritesNothing) {
  struct Case {
    bool store_fails;
    const char* error;
  } cases[] = {
      {true, "the database key could not be read from the OS keystore: store down"},
      {false, "the database key is missing: it is neither in the OS keystore nor in the key file"},
  };
  // The cases differ in whether the store fails or is merely empty, and the error text must tell
  // the two apart.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    MemoryStore store;
    KeyCache cache;
    if (c.store_fails) store.fail(MemoryStore::Op::Get, "store down");
    // Any content counts; it need not be a real database.
    write(db_file(), "SQLite data");
    auto k = db_key::get_machine_db_key(dirs_, store, cache);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error(), c.error);
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_EQ(store.size(), 0u);
    // A refused lookup must not leave a key in the cache, or the next call would answer with it.
    EXPECT_FALSE(cache.get());
  }
}

TEST_F(DbKeyTest, DatabaseInTheLocalDataFallbackCountsToo) {
  // The first data folder holds no database at all, yet content in the second one is enough to
  // forbid a new key.
  write(root_ / "local" / "marlune_sales" / "marlune_sales.db", "data");
  auto k = resolve();
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error(), "the database key is missing: it is neither in the OS keystore nor in the key file");
}

TEST_F(DbKeyTest, StoreThatReadsBackNothingKeepsTheNewKeyInAFile) {
  // set succeeds but the item never shows up
  struct Forgetful : fiscal::keystore::SecretStore {
    std::expected<std::optional<std::string>, std::string> get(std::string_view) const override {
      return std::nullopt;
    }
    std::expected<void, std::string> set(std::string_view, std::string_view) const override { return {}; }
    std::expected<void, std::string> remove(std::string_view) const override { return {}; }
  } forgetful;
  // `set` reports success here, so only reading the item back can reveal that the key was not
  // kept.
  auto k = db_key::get_machine_db_key(dirs_, forgetful, cache_);
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(read(key_file()), *k);
  EXPECT_EQ(mode(key_file()), 0600u);
}

TEST_F(DbKeyTest, StoreThatReadsBackAnotherKeyNeverLocksTheDatabaseOut) {
  struct Stubborn : fiscal::keystore::SecretStore {
    mutable int gets = 0;
    std::expected<std::optional<std::string>, std::string> get(std::string_view) const override {
      // The first read finds nothing and later ones return "theirs", as if another program had
      // stored its key in between.
      if (gets++ == 0) return std::nullopt;
      return std::optional<std::string>("theirs");
    }
    std::expected<void, std::string> set(std::string_view, std::string_view) const override { return {}; }
    std::expected<void, std::string> remove(std::string_view) const override { return {}; }
  };
  {
    Stubborn s;
    KeyCache cache;
    // No database exists yet, so nothing is bound to a different key and the stored one can be
    // taken over.
    EXPECT_EQ(db_key::get_machine_db_key(dirs_, s, cache).value(), "theirs") << "empty database adopts it";
  }
  {
    // Now there is data, and "mine" may be the key that opens it. Taking "theirs" would shut that
    // data out, so the call fails and the file stays.
    write(key_file(), "mine");
    write(db_file(), "data");
    Stubborn s;
    KeyCache cache;
    auto k = db_key::get_machine_db_key(dirs_, s, cache);
    ASSERT_FALSE(k);
    EXPECT_EQ(read(key_file()), "mine");
  }
}

TEST_F(DbKeyTest, WhiteSpaceOnlyKeyFileCountsAsNone) {
  write(key_file(), " \n\t ");
  auto k = resolve();
  ASSERT_TRUE(k);
  EXPECT_TRUE(is_new_key(*k));
}

TEST_F(DbKeyTest, EnsureDbFileKeepsContentAndFallsBackToLocalData) {
  auto p = db_key::ensure_db_file_cmd(dirs_);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, db_file().string());
  EXPECT_EQ(mode(db_file()), 0600u);
  // The second call finds an existing file and must return the same path without emptying it.
  write(db_file(), "content");
  EXPECT_EQ(db_key::ensure_db_file_cmd(dirs_).value(), *p);
  EXPECT_EQ(read(db_file()), "content");

  // A regular file stands where the data folder should be, so nothing can be created beneath it
  // and the local folder is used.
  write(root_ / "blocked", "a file where a folder should be");
  AppDirs blocked{root_ / "blocked", root_ / "local"};
  EXPECT_EQ(db_key::ensure_db_file_cmd(blocked).value(),
            (root_ / "local" / "marlune_sales" / "marlune_sales.db").string());
  // A folder that could not be determined at all is a different case: its error is returned
  // although the local folder would be usable.
  AppDirs none{std::unexpected(std::string("no home")), root_ / "local"};
  EXPECT_EQ(db_key::ensure_db_file_cmd(none).error(), "no home");
  EXPECT_EQ(db_key::get_machine_db_key(none, store_, cache_).error(), "Cannot get app data dir: no home");
}

TEST(DbKeyRealStore, CleanMachineStoresTheKeyInTheSecretService) {
  // Skipped unless the variable is set, because this test removes and writes an item in a real
  // keyring.
  if (!std::getenv("MARLUNE_TEST_KEYRING")) GTEST_SKIP() << "needs the Secret Service of tests/with-keyring.sh";
  auto root = fs::temp_directory_path() / ("marlune-dbkey-real-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fiscal::keystore::OsKeystore os;
  // Clears what an earlier run may have stored; otherwise that key would be returned and no new
  // one made.
  ASSERT_TRUE(os.remove("app-db-key"));
  KeyCache cache;
  AppDirs dirs{root / "data", root / "local"};
  auto k = db_key::get_machine_db_key(dirs, os, cache);
  ASSERT_TRUE(k) << k.error();
  // The outer `value()` is for a read that worked, the inner one for an item that exists.
  EXPECT_EQ(os.get("app-db-key").value().value(), *k);
  EXPECT_FALSE(fs::exists(root / "data" / "marlune_sales" / "db_key"));
  fs::remove_all(root);
}
