/*
 * Checks how the database key is resolved and how the database file is prepared, against real
 * folders below a temporary root and secret stores that can be told to fail or misbehave. The
 * fixture supplies the folders, one in-memory store and one key cache; a test sets up store, key
 * file and database content, resolves, then inspects the answer and what was left behind. Later
 * tests go through the command dispatcher, which shares one cache across the process, and finally
 * through the operating system's keystore when the environment asks for it.
 */
#include "sql/db_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge/commands.hpp"
#include "support/server_key.hpp"

namespace db_key = marlune::sql::db_key;
using db_key::AppDirs;
using db_key::KeyCache;
using marlune::secrets::MemoryStore;
namespace fs = std::filesystem;

namespace {

// Neither the data nor the local-data folder exists when a test starts, so code that needs them
// has to create them.
class DbKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests of one run apart.
    root_ = fs::temp_directory_path() / ("marlune-dbkey-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    dirs_ = AppDirs{root_ / "data", root_ / "local"};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path folder() const { return root_ / "data" / "marlune_sales"; }
  fs::path key_file() const { return folder() / "db_key"; }
  fs::path db_file() const { return folder() / "marlune_sales.db"; }
  // Creates missing parent folders and replaces earlier content. The stream is a temporary, so the
  // file is flushed and closed before the function returns.
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
  // proves that the file exists.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The result of stat is not looked at: for a missing file the zeroed struct gives mode 0, which
  // fails a comparison with 0600. The mask drops the file type bits.
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  // Repeated calls within a test share the fixture's cache, which is what the served-from-memory
  // test relies on.
  marlune::Result<std::string> resolve() { return db_key::get_machine_db_key(dirs_, store_, cache_); }

  fs::path root_;
  AppDirs dirs_{fs::path(), fs::path()};
  MemoryStore store_;
  KeyCache cache_;
};

bool is_new_key(const std::string& k) {
  return k.size() == 64 && k.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// Where the key comes from, given what the store, the key file and the
// database files hold. "<new>" is a fresh key; "<key>" the key answered.
TEST_F(DbKeyTest, KeyFromStoreFileOrNew) {
  const std::string missing = "the database key is missing: it is neither in the OS keystore nor in the key file";
  const struct {
    const char* what;
    std::optional<std::string> stored;
    std::optional<std::string> store_down;  // the store's get fails with this
    std::optional<std::string> key_file;
    // An empty string creates an empty file, while no value creates none. The resolver is expected
    // to treat only a file with content as a reason to refuse a new key.
    std::optional<std::string> data_db, local_db;
    std::string want;                           // the key, "<new>", or "error: " and the text
    std::optional<std::string> key_file_after;  // none: no key file
    std::optional<std::string> stored_after;
  } cases[] = {
      {"clean machine", {}, {}, {}, {}, {}, "<new>", {}, "<key>"},
      {"key file of an older installation", {}, {}, "  legacy-key\n", {}, {}, "legacy-key", {}, "legacy-key"},
      {"white space only key file", {}, {}, " \n\t ", {}, {}, "<new>", {}, "<key>"},
      {"stored key, identical file deleted", "stored", {}, "stored", {}, {}, "stored", {}, "stored"},
      {"stored key wins, another file stays", "stored", {}, "other", {}, {}, "stored", "other", "stored"},
      {"store down, empty database: owner-only file",
       {},
       "Couldn't access platform secure storage: no bus",
       {},
       "",
       {},
       "<new>",
       "<key>",
       {}},
      {"store down, database with content",
       {},
       "store down",
       {},
       "SQLite data",
       {},
       "error: the database key could not be read from the OS keystore: store down",
       {},
       {}},
      {"nothing stored, database with content", {}, {}, {}, "SQLite data", {}, "error: " + missing, {}, {}},
      {"nothing stored, local-data database with content", {}, {}, {}, {}, "data", "error: " + missing, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one root, so files of the previous row must go first. Store and cache are
    // fresh for the same reason: a cache filled by one row would answer the next.
    fs::remove_all(root_);
    MemoryStore store;
    KeyCache cache;
    if (c.stored) store.put_raw("app-db-key", *c.stored);
    if (c.store_down) store.fail(MemoryStore::Op::Get, *c.store_down);
    if (c.key_file) write(key_file(), *c.key_file);
    if (c.data_db) write(db_file(), *c.data_db);
    if (c.local_db) write(root_ / "local" / "marlune_sales" / "marlune_sales.db", *c.local_db);

    auto k = db_key::get_machine_db_key(dirs_, store, cache);
    std::string key;
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(k) << *k;
      EXPECT_EQ("error: " + marlune::to_wire(k.error()), c.want);
      // A failure must leave the cache empty, since a key put there could not be replaced for the
      // life of the process.
      EXPECT_FALSE(cache.get());
    } else {
      ASSERT_TRUE(k) << marlune::to_wire(k.error());
      key = *k;
      if (c.want == "<new>")
        EXPECT_TRUE(is_new_key(key)) << key;
      else
        EXPECT_EQ(key, c.want);
      EXPECT_EQ(cache.get(), key);
    }
    // Turns "<key>" into the key just answered and passes other values on, including none. For the
    // clean machine, stored_after "<key>" becomes the new key, while key_file_after stays none and
    // the file must be absent.
    auto expand = [&](const std::optional<std::string>& v) { return v == "<key>" ? std::optional(key) : v; };
    if (auto want_file = expand(c.key_file_after)) {
      EXPECT_EQ(read(key_file()), *want_file);
      // Only a file written by the resolver has its mode checked; one such as "other" was made by
      // the test's own helper with default permissions.
      if (c.key_file_after == "<key>") {
        EXPECT_EQ(mode(key_file()), 0600u);
      }
    } else {
      EXPECT_FALSE(fs::exists(key_file()));
    }
    // The injected failure must be lifted first, or the get below would return an error and
    // value() would throw.
    store.clear_failures();
    auto stored = store.get("app-db-key").value();
    EXPECT_EQ(stored, expand(c.stored_after));
    // A store that could not be read may still hold a key, so the resolver must not overwrite it.
    if (c.store_down) {
      EXPECT_EQ(store.calls(MemoryStore::Op::Set), 0u);
    }
  }
}

TEST_F(DbKeyTest, ResolvedOnceThenServedFromMemory) {
  auto k = resolve();
  ASSERT_TRUE(k) << marlune::to_wire(k.error());
  // From here the store both fails on get and holds another key, so an unchanged answer can only
  // come from the cache.
  store_.fail(MemoryStore::Op::Get, "broken");
  store_.put_raw("app-db-key", "changed");
  EXPECT_EQ(resolve().value(), *k);
}

TEST_F(DbKeyTest, StoreThatReadsBackNothingKeepsTheNewKeyInAFile) {
  // set succeeds but the item never shows up
  struct Forgetful : marlune::secrets::SecretStore {
    // No value is a successful answer meaning nothing is stored, unlike an error. After a set that
    // reported success, it shows that the key was not kept.
    marlune::Result<std::optional<std::string>> get(std::string_view) const override { return std::nullopt; }
    marlune::Result<void> set(std::string_view, std::string_view) const override { return {}; }
    marlune::Result<void> remove(std::string_view) const override { return {}; }
  } forgetful;
  auto k = db_key::get_machine_db_key(dirs_, forgetful, cache_);
  ASSERT_TRUE(k) << marlune::to_wire(k.error());
  EXPECT_EQ(read(key_file()), *k);
  EXPECT_EQ(mode(key_file()), 0600u);
}

TEST_F(DbKeyTest, StoreThatReadsBackAnotherKeyNeverLocksTheDatabaseOut) {
  struct Stubborn : marlune::secrets::SecretStore {
    // The first get finds nothing and later ones find "theirs", as if another key had landed in
    // the store in between. It is mutable because get is const.
    mutable int gets = 0;
    marlune::Result<std::optional<std::string>> get(std::string_view) const override {
      if (gets++ == 0) return std::nullopt;
      return std::optional<std::string>("theirs");
    }
    marlune::Result<void> set(std::string_view, std::string_view) const override { return {}; }
    marlune::Result<void> remove(std::string_view) const override { return {}; }
  };
  {
    Stubborn s;
    KeyCache cache;
    EXPECT_EQ(db_key::get_machine_db_key(dirs_, s, cache).value(), "theirs") << "empty database adopts it";
  }
  {
    // Here the content belongs to the key "mine". Adopting "theirs" would make it unreadable, so
    // the call must fail and leave the key file as it was.
    write(key_file(), "mine");
    write(db_file(), "data");
    Stubborn s;
    KeyCache cache;
    auto k = db_key::get_machine_db_key(dirs_, s, cache);
    ASSERT_FALSE(k);
    EXPECT_EQ(read(key_file()), "mine");
  }
}

TEST_F(DbKeyTest, EnsureDbFileKeepsContentAndFallsBackToLocalData) {
  auto p = db_key::ensure_db_file_cmd(dirs_);
  ASSERT_TRUE(p) << marlune::to_wire(p.error());
  EXPECT_EQ(*p, db_file().string());
  EXPECT_EQ(mode(db_file()), 0600u);
  // The second call must find the existing file and leave its content alone.
  write(db_file(), "content");
  EXPECT_EQ(db_key::ensure_db_file_cmd(dirs_).value(), *p);
  EXPECT_EQ(read(db_file()), "content");

  // No folder can be created below a regular file, so preparing the data folder fails and the
  // local-data folder is used.
  write(root_ / "blocked", "a file where a folder should be");
  AppDirs blocked{root_ / "blocked", root_ / "local"};
  EXPECT_EQ(db_key::ensure_db_file_cmd(blocked).value(),
            (root_ / "local" / "marlune_sales" / "marlune_sales.db").string());
  // When the data folder itself could not be resolved there is no fallback: its error comes back
  // although local data is usable.
  AppDirs none{std::unexpected(std::string("no home")), root_ / "local"};
  EXPECT_EQ(db_key::ensure_db_file_cmd(none).error(), "no home");
  EXPECT_EQ(db_key::get_machine_db_key(none, store_, cache_).error(), "Cannot get app data dir: no home");
}

// The two commands through the real table: the folders and the fiscal
// state's secret store reach the operations. get_db_key caches for the whole
// process, so its refusal comes first.
TEST_F(DbKeyTest, CommandsThroughTheDispatcher) {
  auto t = testkit::make_state(root_ / "fiscal");
  std::shared_ptr<marlune::journal::FiscalState> state(std::move(t.state));
  // Reads the answer as soon as invoke returns, so it counts on the reply having run by then;
  // otherwise the result is the error "no answer".
  auto call = [](marlune::bridge::Dispatcher& d, std::string_view cmd) {
    std::optional<marlune::bridge::Answer> out;
    d.invoke(cmd, nlohmann::json::object(), [&](marlune::bridge::Answer a) { out = std::move(a); });
    return out.value_or(std::unexpected(std::string("no answer")));
  };

  // A file where the data folder should be: the local-data folder serves.
  write(root_ / "blocked", "a file where a folder should be");
  marlune::bridge::Dispatcher fallback(
      marlune::bridge::command_table({state, root_ / "blocked", root_ / "logs", root_ / "local"}), 1);
  const auto local_db = root_ / "local" / "marlune_sales" / "marlune_sales.db";
  EXPECT_EQ(call(fallback, "ensure_db_file").value(), local_db.string());
  EXPECT_EQ(mode(local_db), 0600u);
  // The local-data folder now lies below the same regular file, so both attempts fail and the
  // system's error text comes through.
  marlune::bridge::Dispatcher nowhere(
      marlune::bridge::command_table({state, root_ / "blocked", root_ / "logs", root_ / "blocked" / "local"}), 1);
  EXPECT_EQ(call(nowhere, "ensure_db_file").error(), "Not a directory");

  // The local-data database holds data and no key is kept anywhere.
  write(local_db, "data");
  marlune::bridge::Dispatcher d(
      marlune::bridge::command_table({state, root_ / "data", root_ / "logs", root_ / "local"}), 1);
  EXPECT_EQ(call(d, "get_db_key").error(),
            "the database key is missing: it is neither in the OS keystore nor in the key file");
  // With the only database content gone, no data depends on a lost key, so the same dispatcher may
  // now create one. This works because the refusal was not cached.
  fs::remove(local_db);
  auto key = call(d, "get_db_key");
  ASSERT_TRUE(key) << marlune::to_wire(key.error());
  ASSERT_TRUE(key->is_string());
  EXPECT_TRUE(is_new_key(key->get<std::string>()));
  EXPECT_EQ(t.secrets->get("app-db-key").value(), key->get<std::string>());
  EXPECT_EQ(call(d, "ensure_db_file").value(), db_file().string());
}

TEST(DbKeyRealStore, CleanMachineStoresTheKeyInTheSecretService) {
  // The test deletes and rewrites the real "app-db-key" entry of whichever keyring it reaches, so
  // it runs only when the variable is set.
  if (!std::getenv("MARLUNE_TEST_KEYRING")) GTEST_SKIP() << "needs the Secret Service of tests/with-keyring.sh";
  auto root = fs::temp_directory_path() / ("marlune-dbkey-real-" + std::to_string(::getpid()));
  fs::remove_all(root);
  marlune::secrets::OsKeystore os;
  ASSERT_TRUE(os.remove("app-db-key"));
  KeyCache cache;
  AppDirs dirs{root / "data", root / "local"};
  auto k = db_key::get_machine_db_key(dirs, os, cache);
  ASSERT_TRUE(k) << marlune::to_wire(k.error());
  // The first value() unwraps the result of the call, the second the optional key; a missing entry
  // would throw.
  EXPECT_EQ(os.get("app-db-key").value().value(), *k);
  EXPECT_FALSE(fs::exists(root / "data" / "marlune_sales" / "db_key"));
  fs::remove_all(root);
}
