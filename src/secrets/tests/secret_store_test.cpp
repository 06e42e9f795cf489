// The secret store's contract, on the in-memory store and on the real Secret
// Service. The real cases run only under tests/with-keyring.sh (a private
// bus and a throw-away keyring), never against a developer's own keyring.
#include "secrets/secret_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. NoSessionBusAnswersCouldntAccess copies the list
// to build its child's environment.
extern char** environ;

namespace {

using marlune::secrets::MemoryStore;
using marlune::secrets::OsKeystore;
using marlune::secrets::SecretStore;

// Both conditions must hold: the flag must be exactly "1", so "true" or "yes" still skips the real
// cases, and a session bus address must be set.
bool real_keyring() {
  const char* v = std::getenv("MARLUNE_TEST_KEYRING");
  return v && std::string(v) == "1" && std::getenv("DBUS_SESSION_BUS_ADDRESS");
}

// Stores raw bytes under (service, account, extra attributes) with libsecret
// itself, bypassing OsKeystore: how another program could have left an item.
void os_store_raw(const std::string& account, const std::string& bytes,
                  const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  // Zeroed because libsecret reads the attribute list up to the first null name, which is whatever
  // slot is left unfilled below.
  SecretSchema schema{};
  schema.name = "org.example.Other";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  // Extra names go after the two fixed slots, so a single pair lands in attributes[2]. libsecret
  // checks the table's keys against the schema and rejects one that is not declared here.
  for (std::size_t i = 0; i < extra.size(); ++i)
    schema.attributes[2 + i] = {extra[i].first.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  // Made without free functions, so the table only borrows its keys and values. They belong to the
  // caller's arguments, which outlive the synchronous store call.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("com.marlune-sales"));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  for (auto& [k, v] : extra) g_hash_table_insert(attrs, const_cast<char*>(k.c_str()), const_cast<char*>(v.c_str()));
  // The explicit length carries NUL bytes and invalid UTF-8 through unchanged.
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* err = nullptr;
  secret_password_storev_binary_sync(&schema, attrs, nullptr, "raw", value, nullptr, &err);
  // Both are released before the assertion, because a failed ASSERT returns from the function at
  // once.
  secret_value_unref(value);
  g_hash_table_unref(attrs);
  // The message is evaluated only when the assertion fails, so a null err is not dereferenced. A
  // failure leaves this helper, not the test that called it.
  ASSERT_EQ(err, nullptr) << err->message;
}

// One kind of store to hold to the contract. Every SecretStoreContract test runs once for each
// kind instantiated below.
struct StoreKind {
  std::string name;
  std::function<std::shared_ptr<SecretStore>()> make;
  // Leaves bytes under an account the way a foreign writer could.
  std::function<void(SecretStore&, const std::string&, const std::string&)> plant;
  bool needs_keyring;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const StoreKind& k, std::ostream* os) { *os << k.name; }

// Each test gets a store object of its own, but OsKeystore objects all reach the same keyring.
// Isolation there rests on the account names from acc, and the tests remove what they store.
class SecretStoreContract : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Skipping returns before make runs, and GoogleTest then leaves out the test body, so the body
  // does not meet a null store_.
  void SetUp() override {
    if (GetParam().needs_keyring && !real_keyring())
      GTEST_SKIP() << "needs the Secret Service of tests/with-keyring.sh";
    store_ = GetParam().make();
  }
  // Unique per process and test, so parallel runs never share an item.
  std::string acc(std::string_view role) const {
    // In process 4242, acc("till-key:") gives "till-key:4242-AbsentSetReplaceRemove/Memory"; the
    // part after the slash is the parameter's name.
    return std::string(role) + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::shared_ptr<SecretStore> store_;
};

// A get has two layers: the outer result tells whether the store could answer, the inner optional
// whether the item exists. An absent item is therefore a success that holds nothing. The outer
// layer is asserted first, since reading through an error would be undefined.
TEST_P(SecretStoreContract, AbsentSetReplaceRemove) {
  auto& s = *store_;
  const auto a = acc("till-key:");
  auto got = s.get(a);
  ASSERT_TRUE(got.has_value()) << marlune::to_wire(got.error());
  EXPECT_FALSE(got->has_value());

  ASSERT_TRUE(s.set(a, "first").has_value());
  // The second set must overwrite the item. Adding another beside it would make the account
  // ambiguous, which the real store reports as an error.
  ASSERT_TRUE(s.set(a, "second").has_value());
  got = s.get(a);
  ASSERT_TRUE(got.has_value()) << marlune::to_wire(got.error());
  // The fallback text turns a missing item into a readable mismatch instead of a read from an
  // empty optional.
  EXPECT_EQ(got->value_or("<absent>"), "second");

  EXPECT_TRUE(s.remove(a).has_value());
  got = s.get(a);
  ASSERT_TRUE(got.has_value()) << marlune::to_wire(got.error());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(s.remove(a).has_value()) << "removing an absent item succeeds";
  EXPECT_TRUE(s.remove(a).has_value());
}

TEST_P(SecretStoreContract, SecretsAndAccountsAreKeptExactly) {
  auto& s = *store_;
  // The NUL is appended as a char because a string literal converted to std::string stops at its
  // first NUL. A store that handled secrets as C strings would lose " after NUL" and fail the
  // comparison.
  const std::string secret = std::string("quote ' \" back\\slash é ✓ ") + '\0' + " after NUL";
  const auto a = acc("fiscal-db-key:");
  const auto b = a + "b";  // an account that extends another is a different item
  ASSERT_TRUE(s.set(a, secret).has_value());
  ASSERT_TRUE(s.set(b, "other").has_value());
  EXPECT_EQ(s.get(a)->value_or("<absent>"), secret);
  EXPECT_EQ(s.get(b)->value_or("<absent>"), "other");
  // Removing the longer name must leave the shorter one alone, which catches matching by prefix.
  ASSERT_TRUE(s.remove(b).has_value());
  EXPECT_EQ(s.get(a)->value_or("<absent>"), secret);
  ASSERT_TRUE(s.remove(a).has_value());
}

// An empty name, a name with a NUL inside and a name that is not UTF-8 must be refused by get, set
// and remove alike, as errors and not as absent items.
TEST_P(SecretStoreContract, UnaddressableAccountsAreRefused) {
  auto& s = *store_;
  // The length 3 keeps the "b" behind the NUL; without it the string would be just "a", a valid
  // account. The byte 0xff cannot occur in UTF-8.
  for (const std::string& bad : {std::string(), std::string("a\0b", 3), std::string("\xff\xfe")}) {
    // Names the failing account in the output, with its unprintable bytes escaped.
    SCOPED_TRACE(::testing::PrintToString(bad));
    auto g = s.get(bad);
    ASSERT_FALSE(g.has_value());
    EXPECT_TRUE(marlune::to_wire(g.error()).starts_with("Attribute account is invalid: "))
        << marlune::to_wire(g.error());
    auto st = s.set(bad, "x");
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(marlune::to_wire(st.error()).starts_with("Attribute account is invalid: "))
        << marlune::to_wire(st.error());
    auto r = s.remove(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(marlune::to_wire(r.error()).starts_with("Attribute account is invalid: "))
        << marlune::to_wire(r.error());
  }
}

TEST_P(SecretStoreContract, DataThatIsNotUtf8IsAnError) {
  auto& s = *store_;
  const auto a = acc("atk-key:");
  // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it, but 0x28 is
  // "(". The bytes are planted around set, as a foreign writer would leave them.
  GetParam().plant(s, a, std::string("ok\xc3\x28", 4));
  auto got = s.get(a);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(marlune::to_wire(got.error()), "Data is not UTF-8 encoded");
  // An item that cannot be read must still be removable, or the account would stay blocked.
  EXPECT_TRUE(s.remove(a).has_value());
}

// The last argument names the parameter, so a full test name reads
// Memory/SecretStoreContract.AbsentSetReplaceRemove/Memory instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(Memory, SecretStoreContract,
                         ::testing::Values(StoreKind{
                             "Memory", [] { return std::make_shared<MemoryStore>(); },
                             [](SecretStore& s, const std::string& a, const std::string& bytes) {
                               // The cast to a reference throws std::bad_cast if this kind is ever
                               // paired with another store.
                               dynamic_cast<MemoryStore&>(s).put_raw(a, bytes);
                             },
                             false}),
                         [](const auto& info) { return info.param.name; });

// The store passed to plant is ignored here: the bytes go straight to the keyring, and the test
// then reads them back through OsKeystore.
INSTANTIATE_TEST_SUITE_P(OsKeystore, SecretStoreContract,
                         ::testing::Values(StoreKind{"Os", [] { return std::make_shared<OsKeystore>(); },
                                                     [](SecretStore&, const std::string& a, const std::string& bytes) {
                                                       os_store_raw(a, bytes);
                                                     },
                                                     true}),
                         [](const auto& info) { return info.param.name; });

// ---- the real store only ---------------------------------------------------

TEST(OsKeystore, ItemIsAddressedByServiceAndAccount) {
  // Plain tests do not pass through the fixture's SetUp, so each real case makes this check
  // itself.
  if (!real_keyring()) GTEST_SKIP() << "needs the Secret Service of tests/with-keyring.sh";
  OsKeystore ks;
  const std::string a = "till-key-pending:os-" + std::to_string(::getpid());
  ASSERT_TRUE(ks.set(a, "written by us").has_value());
  // Another program finds it by the two attributes alone.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>("com.marlune-sales"));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(a.c_str()));
  GError* err = nullptr;
  // With a null schema the lookup goes by the attributes alone. Null comes back both for no match
  // and for a failure, so err is checked before pw.
  gchar* pw = secret_password_lookupv_sync(nullptr, attrs, nullptr, &err);
  g_hash_table_unref(attrs);
  ASSERT_EQ(err, nullptr) << err->message;
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(pw, "written by us");
  // Memory from a libsecret lookup is given back through its own function, which also wipes the
  // password.
  secret_password_free(pw);
  EXPECT_TRUE(ks.remove(a).has_value());
}

TEST(OsKeystore, TwoMatchingItemsAreAnErrorNotAGuess) {
  if (!real_keyring()) GTEST_SKIP() << "needs the Secret Service of tests/with-keyring.sh";
  OsKeystore ks;
  const std::string a = "atk-key-pending:dup-" + std::to_string(::getpid());
  ASSERT_TRUE(ks.set(a, "one").has_value());
  // libsecret replaces an item whose attributes are all equal. The extra "note" makes this a
  // second item, which still matches a search by service and account.
  os_store_raw(a, "two", {{"note", "left by another tool"}});
  auto got = ks.get(a);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(marlune::to_wire(got.error()).starts_with("Entry is matched by 2 credentials: "))
      << marlune::to_wire(got.error());
  // One remove must clear both items. If one were left, the next get would find it instead of
  // nothing.
  EXPECT_TRUE(ks.remove(a).has_value());
  EXPECT_FALSE(ks.get(a)->has_value());
}

// Run in a child process (see below) whose session bus address leads nowhere.
TEST(OsKeystoreProbe, NoBus) {
  // The parent test sets this variable for its child only, so an ordinary run of the whole program
  // skips the probe.
  if (!std::getenv("MARLUNE_NO_BUS_PROBE")) GTEST_SKIP() << "runs only as the child of NoSessionBus";
  OsKeystore ks;
  const std::string prefix = "Couldn't access platform secure storage: ";
  auto g = ks.get("app-db-key");
  // An unreachable store must answer with an error. Reporting the key as absent could lead a
  // caller to create a new one over it.
  ASSERT_FALSE(g.has_value());
  EXPECT_TRUE(marlune::to_wire(g.error()).starts_with(prefix)) << marlune::to_wire(g.error());
  auto s = ks.set("app-db-key", "x");
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(marlune::to_wire(s.error()).starts_with(prefix)) << marlune::to_wire(s.error());
  auto r = ks.remove("app-db-key");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(marlune::to_wire(r.error()).starts_with(prefix)) << marlune::to_wire(r.error());
}

// Starts this same test program again with a filter for the probe, then judges the child by its
// exit status and its output.
TEST(OsKeystore, NoSessionBusAnswersCouldntAccess) {
  // A fresh process, so no bus connection made by other cases is reused.
  const auto out = std::filesystem::temp_directory_path() / ("marlune-nobus-" + std::to_string(::getpid()) + ".txt");
  std::vector<std::string> env;
  // The old bus address is dropped so that it does not stand twice in the list. DISPLAY and
  // XDG_RUNTIME_DIR go because D-Bus can find or start a session bus through them.
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=") || v.starts_with("DISPLAY=") ||
        v.starts_with("MARLUNE_TEST_KEYRING=") || v.starts_with("XDG_RUNTIME_DIR="))
      continue;
    env.emplace_back(v);
  }
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/marlune-test-bus");
  env.emplace_back("MARLUNE_NO_BUS_PROBE=1");
  std::vector<char*> envp;
  // Pointers are taken only once env is complete, since growing the vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=OsKeystoreProbe.NoBus";
  char* argv[] = {self.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only the child's standard output goes to the file, which its owner alone may read.
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::ifstream f(out);
  std::stringstream text;
  text << f.rdbuf();
  std::filesystem::remove(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
  // Exit status 0 is not enough, because a skipped probe or a filter that matches nothing also
  // ends with 0. The count shows that the probe ran and passed.
  EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
}

// ---- the in-memory store's own controls ------------------------------------

TEST(MemoryStore, InjectedFailuresAnswerTheirTextAndChangeNothing) {
  MemoryStore s;
  ASSERT_TRUE(s.set("till-key:a", "v").has_value());
  s.fail(MemoryStore::Op::Set, "Platform secure storage failure: disk full");
  // The third argument limits this failure to one account; the other two are set without an
  // account and hit "till-key:a" below.
  s.fail(MemoryStore::Op::Get, "Couldn't access platform secure storage: locked", "till-key:b");
  s.fail(MemoryStore::Op::Remove, "Platform secure storage failure: denied");

  auto set = s.set("till-key:a", "changed");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(marlune::to_wire(set.error()), "Platform secure storage failure: disk full");
  EXPECT_EQ(s.get("till-key:a")->value_or(""), "v") << "only till-key:b fails on get";
  auto get_b = s.get("till-key:b");
  ASSERT_FALSE(get_b.has_value());
  EXPECT_EQ(marlune::to_wire(get_b.error()), "Couldn't access platform secure storage: locked");
  EXPECT_FALSE(s.remove("till-key:a").has_value());
  EXPECT_TRUE(s.contains("till-key:a"));
  // The two are the get of "till-key:a", which answered, and that of "till-key:b", which failed,
  // so failed calls count too. The contains call does not.
  EXPECT_EQ(s.calls(MemoryStore::Op::Get), 2u);

  s.clear_failures();
  EXPECT_TRUE(s.set("till-key:a", "changed").has_value());
  EXPECT_EQ(s.get("till-key:a")->value_or(""), "changed");
  EXPECT_TRUE(s.remove("till-key:a").has_value());
  EXPECT_EQ(s.size(), 0u);
}

}  // namespace
