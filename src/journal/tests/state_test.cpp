/*
 * Drives the per-business journal state: reading a till's status, opening its encrypted database,
 * loading its keys and shutting down after an abnormal end. Each test gets its own temporary
 * folder and secret store, and the database of a business lies in a subfolder named after its id.
 * Once opened, a store is kept and reused, so several tests build a second state on the same
 * folder to force a real opening. An exception inside with_store blocks the whole state for later
 * calls.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "journal/fiscal_state.hpp"
#include "base/bytes.hpp"
#include "support/server_key.hpp"

namespace {

class FiscalStateTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the state is gone before its
  // folder is. The reference below points into t and depends on t being built first.
  testkit::TempDir dir{testkit::unique_name()};
  testkit::TestState t = testkit::make_state(dir.path() / "fiscal");
  marlune::journal::FiscalState& state = *t.state;
};

}  // namespace

TEST_F(FiscalStateTest, UnregisteredStatusCreatesNothing) {
  auto s = state.status("biz");
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  EXPECT_EQ(s->to_json().dump(),
            R"({"registered":false,"tillId":null,"tillNumber":null,"lastSeq":0,"ackedSeq":0,"pending":0})");
  // Asking for the status of an unknown business must leave no folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fiscal"));
}

TEST_F(FiscalStateTest, BusinessIdRule) {
  // The id becomes a folder name, so only ASCII letters, digits, "-" and "_" pass. A slash or a
  // dot could change the path.
  for (const char* bad : {"", "a b", "a.b", "a/b", "caf\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    auto s = state.status(bad);
    ASSERT_FALSE(s);
    EXPECT_EQ(marlune::to_wire(s.error()), "invalid business id");
  }
  EXPECT_TRUE(state.db_path("Ab-9_z"));
  EXPECT_TRUE(state.status("Ab-9_z"));

  // No length limit; a file-system failure other than a missing file is
  // reported, never taken for an unregistered till.
  std::filesystem::create_directories(dir.path() / "fiscal");
  // The parent folder has to exist by now. Without it the look-up would stop at the missing parent
  // and never reach the overlong name.
  auto long_id = state.status(std::string(300, 'a'));
  ASSERT_FALSE(long_id);
  EXPECT_NE(marlune::to_wire(long_id.error()).find("File name too long"), std::string::npos)
      << marlune::to_wire(long_id.error());
}

TEST_F(FiscalStateTest, RegisteredStatusAndDatabaseKeyRules) {
  testkit::TestServer server;
  // Registration itself writes entry 1. Nothing is acknowledged yet, so pending is 1 - 0 = 1.
  auto reg = testkit::register_till(state, server, "biz", "till-7", 7);
  ASSERT_TRUE(reg) << marlune::to_wire(reg.error());
  EXPECT_EQ(reg->to_json().dump(),
            R"({"registered":true,"tillId":"till-7","tillNumber":7,"lastSeq":1,"ackedSeq":0,"pending":1})");

  // Once open, the store is reused: a passphrase removed later goes unnoticed.
  ASSERT_TRUE(t.secrets->remove("fiscal-db-key:biz"));
  EXPECT_TRUE(state.status("biz"));

  // A fresh state must read the key and refuses without it.
  auto other = testkit::make_state(dir.path() / "fiscal");
  auto s = other.state->status("biz");
  ASSERT_FALSE(s);
  EXPECT_EQ(marlune::to_wire(s.error()), "KEYSTORE: fiscal database key missing");
}

TEST_F(FiscalStateTest, TillNumberTextRule) {
  EXPECT_EQ(marlune::journal::parse_till_number("+12"), 12u);
  // This is the largest unsigned 64-bit value. One more, in the list below, is refused instead of
  // wrapping to 0.
  EXPECT_EQ(marlune::journal::parse_till_number("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "18446744073709551616", "0x1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(marlune::journal::parse_till_number(bad));
  }
}

TEST_F(FiscalStateTest, KeyReaders) {
  // The id breaks the business id rule, but the key readers don't apply it and just find no key.
  auto missing = state.till_key("no such id!");
  ASSERT_FALSE(missing);
  EXPECT_EQ(marlune::to_wire(missing.error()), "KEYSTORE: till key missing");
  // A missing ATK key is a success with an empty value, since a till may not be onboarded. A
  // missing till key is an error.
  auto atk = state.atk_key("biz");
  ASSERT_TRUE(atk);
  EXPECT_FALSE(*atk);

  auto der = fiscal_core::sig::TillKey::generate().to_pkcs8_der().value();
  std::string b64 = marlune::base::base64_encode(der);
  // Base64 text comes in groups of four, so dropping one character makes it undecodable. The
  // decoder's message is passed on unchanged.
  const std::string cut = b64.substr(0, b64.size() - 1);
  t.secrets->put_raw("till-key:biz", cut);
  auto unpadded = state.till_key("biz");
  ASSERT_FALSE(unpadded);
  EXPECT_EQ(marlune::to_wire(unpadded.error()), marlune::base::base64_decode(cut).error());

  // This is valid base64, so decoding succeeds and the key parser is what fails.
  t.secrets->put_raw("atk-key:biz", marlune::base::base64_encode(std::string_view("not a key")));
  auto bad = state.atk_key("biz");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(marlune::to_wire(bad.error()).starts_with("KEYSTORE: invalid key: ")) << marlune::to_wire(bad.error());

  // The full text works again, so the earlier failure was not remembered.
  t.secrets->put_raw("till-key:biz", b64);
  EXPECT_TRUE(state.till_key("biz"));
}

TEST_F(FiscalStateTest, AbnormalEndPoisonsTheState) {
  testkit::TestServer server;
  ASSERT_TRUE(testkit::register_till(state, server, "biz"));
  // The lambda needs its return type spelled out: its body only throws, so the type would
  // otherwise be deduced as void.
  auto r = state.with_store(
      "biz", [](marlune::journal::store::FiscalStore&) -> marlune::Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "fiscal state poisoned");
  // The business "other" was never opened and is refused too, because the block covers the state
  // as a whole.
  for (const char* id : {"biz", "other"}) {
    auto s = state.status(id);
    ASSERT_FALSE(s);
    EXPECT_EQ(marlune::to_wire(s.error()), "fiscal state poisoned");
  }
}

TEST_F(FiscalStateTest, DatabaseWithoutTillIsNotRegistered) {
  testkit::TestServer server;
  ASSERT_TRUE(testkit::register_till(state, server, "biz"));
  // A journal that lost its till number: the prologue passes, status refuses.
  {
    // The inner block closes this store before the fresh state opens the same file.
    auto key = t.secrets->get("fiscal-db-key:biz").value().value();
    auto store = marlune::journal::store::FiscalStore::open(dir.path() / "fiscal" / "biz" / "fiscal.db", key).value();
    ASSERT_TRUE(store.set_meta("tillNumber", "-3"));
  }
  auto fresh = testkit::make_state(dir.path() / "fiscal");
  // The fresh state starts with its own secrets, so the database key is copied over. Without it
  // the test would stop at the missing key.
  fresh.secrets->put_raw("fiscal-db-key:biz", t.secrets->get("fiscal-db-key:biz").value().value());
  auto s = fresh.state->status("biz");
  ASSERT_FALSE(s);
  EXPECT_EQ(marlune::to_wire(s.error()), "NOT_REGISTERED");
}
