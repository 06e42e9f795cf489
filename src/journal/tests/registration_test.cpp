/*
 * Takes a till through registration: prepare creates a pending key and installation id, a test
 * server signs an answer to them, and completion checks that answer, writes the first journal
 * entry and promotes the key. The tests look at the results as well as at what lies underneath,
 * namely the database file and the stored secrets, to show that a refused or failed completion
 * leaves the pending key usable. They also cover a second registration of a till that already has
 * a journal. Each test has its own directory and secrets.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>

#include "journal/outbox.hpp"
#include "journal/registration.hpp"
#include "base/bytes.hpp"
#include "support/server_key.hpp"

using nlohmann::json;

namespace {

class RegistrationTest : public ::testing::Test {
 protected:
  // Members are initialised in the order declared: the state needs the directory's path, and the
  // reference needs the state. Destruction runs in reverse, so the directory goes after the state
  // that uses it.
  testkit::TempDir dir{testkit::unique_name()};
  testkit::TestState t = testkit::make_state(dir.path() / "fiscal");
  marlune::journal::FiscalState& state = *t.state;
  testkit::TestServer server;

  marlune::journal::registration::PreparedRegistration prepare() {
    return marlune::journal::fiscal_prepare_registration(state, "biz").value();
  }

  // Signs exactly the text it is given, so a faulty answer still has a valid signature and is
  // refused for its content.
  marlune::Result<marlune::journal::FiscalStatus> complete(const std::string& text) {
    return marlune::journal::fiscal_complete_registration(state, "biz", text, server.sign(text), server.server_key());
  }

  std::filesystem::path db() const { return dir.path() / "fiscal" / "biz" / "fiscal.db"; }
};

std::string recanon(json j) { return fiscal_core::canon::canonicalize(j).value(); }

}  // namespace

TEST_F(RegistrationTest, PrepareIsStableUntilCompleted) {
  auto a = marlune::journal::fiscal_prepare_registration(state, "biz");
  auto b = marlune::journal::fiscal_prepare_registration(state, "biz");
  ASSERT_TRUE(a && b);
  // Preparing twice returns the same installation id, key and proof, so an answer to the first
  // request still fits after a second.
  EXPECT_EQ(a->to_json().dump(), b->to_json().dump());
  EXPECT_EQ(a->install_id.size(), 36u);
  // Position 14 is the first digit of a UUID's third group, which holds the version; 4 means
  // random.
  EXPECT_EQ(a->install_id[14], '4');
  // Preparing stores a pending secret only; the database appears with completion.
  EXPECT_FALSE(std::filesystem::exists(db()));

  // The proof of possession verifies over the canonical proof record.
  auto spki = marlune::base::base64_decode(a->spki).value();
  auto pop = marlune::base::base64_decode(a->pop).value();
  // Rebuilt from the returned fields alone, as a verifier would do it. The signed message is the
  // SHA-256 digest of this canonical text, not the text itself.
  auto proof = recanon({{"installId", a->install_id}, {"purpose", "till-register"}, {"spki", a->spki}});
  auto digest = fiscal_core::chain::sha256(proof);
  EXPECT_TRUE(fiscal_core::sig::verify_message(spki, digest, pop));

  auto bad = marlune::journal::fiscal_prepare_registration(state, "b.z");
  ASSERT_FALSE(bad);
  EXPECT_EQ(marlune::to_wire(bad.error()), "invalid business id");

  // A stored record with a repeated field is refused instead of letting the last value win, and it
  // is not silently replaced by a new key.
  t.secrets->put_raw("till-key-pending:x", R"({"installId":"a","installId":"b","pkcs8":""})");
  auto dup = marlune::journal::fiscal_prepare_registration(state, "x");
  ASSERT_FALSE(dup);
  EXPECT_EQ(marlune::to_wire(dup.error()), "duplicate field `installId`");
}

TEST_F(RegistrationTest, CompletionBeforePrepare) {
  // The text would fail as a registration too, so this also shows that the pending key is looked
  // for first.
  auto r = complete(R"({"a":1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(marlune::to_wire(r.error()), "no pending registration; prepare first");
}

TEST_F(RegistrationTest, BadAnswersAreRefusedAndWriteNothing) {
  auto p = prepare();
  json good = json::parse(server.answer(p, "biz", "till-1", 1));
  // Changes one field of a valid answer, or removes it when given a discarded value, then makes
  // the text canonical again so that only that field can be at fault.
  auto with = [&](const char* key, json v) {
    json a = good;
    if (v.is_discarded())
      a.erase(key);
    else
      a[key] = std::move(v);
    return recanon(a);
  };
  const json gone(json::value_t::discarded);
  // Same hash, other letter case: hashes are compared as exact text, and upper-case hex does not
  // match.
  auto upper = [](std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(c));
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"not canonical", good.dump(2), "registration is not canonical"},
      {"no tillId", with("tillId", gone), "registration has no tillId"},
      {"tillId number", with("tillId", 5), "tillId"},
      {"tillNumber text", with("tillNumber", "3"), "tillNumber"},
      {"tillNumber negative", with("tillNumber", -3), "tillNumber"},
      {"other business", with("adminID", "other"), "registration belongs to another business"},
      {"other install", with("installId", "x"), "registration is for another installation"},
      {"upper-case key hash", with("spkiSha256", upper(good["spkiSha256"])), "registration is for another key"},
      {"upper-case genesis", with("genesis", upper(good["genesis"])), "registration genesis mismatch"},
      {"no genesis", with("genesis", gone), "registration has no genesis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = complete(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(marlune::to_wire(r.error()), c.want);
  }
  const std::string text = recanon(good);
  auto k = server.server_key();
  // The signature was made without the added space. The text is no longer canonical either, but
  // the signature error comes first.
  auto bad_sig = marlune::journal::fiscal_complete_registration(state, "biz", text + " ", server.sign(text), k);
  ASSERT_FALSE(bad_sig);
  EXPECT_EQ(marlune::to_wire(bad_sig.error()), "registration signature does not verify");
  // Three characters without padding are not valid base64, so this fails on decoding, before
  // verification.
  auto bad_b64 = marlune::journal::fiscal_complete_registration(state, "biz", text, "abc", k);
  ASSERT_FALSE(bad_b64);
  EXPECT_EQ(marlune::to_wire(bad_b64.error()), "invalid registration signature");
  k.spki = "%%";
  auto bad_key = marlune::journal::fiscal_complete_registration(state, "biz", text, server.sign(text), k);
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(marlune::to_wire(bad_key.error()), "invalid server key");

  // After all these refusals there is still no database and neither of the permanent keys.
  EXPECT_FALSE(std::filesystem::exists(db()));
  EXPECT_FALSE(t.secrets->contains("fiscal-db-key:biz"));
  EXPECT_FALSE(t.secrets->contains("till-key:biz"));
}

TEST_F(RegistrationTest, CompletionWritesTheFirstEntryAndPromotesTheKey) {
  auto p = prepare();
  const std::string text = server.answer(p, "biz", "till-1", 3);
  // Read now, because completion removes the pending record and its key is needed for comparison.
  const std::string pending = t.secrets->get("till-key-pending:biz").value().value();
  auto s = complete(text);
  ASSERT_TRUE(s) << marlune::to_wire(s.error());
  // One entry written and none acknowledged, hence 1 pending.
  EXPECT_EQ(s->to_json().dump(),
            R"({"registered":true,"tillId":"till-1","tillNumber":3,"lastSeq":1,"ackedSeq":0,"pending":1})");
  EXPECT_FALSE(t.secrets->contains("till-key-pending:biz"));
  EXPECT_EQ(t.secrets->get("till-key:biz").value().value(), json::parse(pending)["pkcs8"].get<std::string>());
  EXPECT_EQ(t.secrets->get("fiscal-db-key:biz").value().value().size(), 64u);

  auto out = marlune::journal::fiscal_outbox_next(state, "biz", 5).value();
  ASSERT_EQ(out.entries.size(), 1u);
  json init = json::parse(out.entries[0].payload);
  std::vector<std::string> keys;
  // This JSON type sorts its keys, so the list checks which fields exist, not the order they were
  // written in.
  for (auto& [k, v] : init.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dn", "dt", "k", "reg", "regSig", "seq", "sw", "tid", "tno", "ts", "v"}));
  EXPECT_EQ(init["reg"], json::parse(text));
  EXPECT_EQ(init["k"], "INIT");
  EXPECT_EQ(init["tno"], 3);
  auto spki = marlune::base::base64_decode(p.spki).value();
  // The first entry has no predecessor; its previous hash is derived from the till id and the
  // public key, which ties the chain to this till.
  EXPECT_EQ(out.entries[0].prev_hash, marlune::base::to_hex(fiscal_core::chain::genesis("till-1", spki)));

  // The pending key is gone, so the same answer again is refused.
  auto again = complete(text);
  ASSERT_FALSE(again);
  EXPECT_EQ(marlune::to_wire(again.error()), "no pending registration; prepare first");
  EXPECT_EQ(state.status("biz").value().last_seq, 1u);
}

TEST_F(RegistrationTest, FailedJournalWriteLeavesNothingAndCanBeRepeated) {
  auto p = prepare();
  const std::string text = server.answer(p, "biz", "till-1", 1);
  // The first entry cannot be written: a genesis is already there.
  {
    // Planting the database key lets the test open the same file that completion will use. The
    // inner scope closes this store before completion runs.
    t.secrets->put_raw("fiscal-db-key:biz", std::string(64, 'a'));
    auto store = marlune::journal::store::FiscalStore::open(db(), std::string(64, 'a')).value();
    ASSERT_TRUE(store.set_genesis(marlune::journal::store::Hash{}));
  }
  auto failed = complete(text);
  ASSERT_FALSE(failed);
  {
    auto store = marlune::journal::store::FiscalStore::open(db(), std::string(64, 'a')).value();
    // The settings belonging to the registration are gone as well, so they and the first entry are
    // written together or not at all.
    EXPECT_FALSE(store.meta("tillId").value());
    EXPECT_FALSE(store.meta("serverSpki").value());
    EXPECT_EQ(store.head().value().seq, 0u);
    // Removes the planted genesis, the obstacle to the first entry, so the repeat below can
    // succeed.
    ASSERT_TRUE(marlune::journal::store::sql::exec(store.handle(), "DELETE FROM meta_blob"));
  }
  // The key is promoted only after the journal write, which is why the same answer can be sent
  // again.
  EXPECT_TRUE(t.secrets->contains("till-key-pending:biz"));
  auto again = complete(text);
  ASSERT_TRUE(again) << marlune::to_wire(again.error());
  EXPECT_EQ(again->last_seq, 1u);
}

TEST_F(RegistrationTest, ReRegistrationKeepsTheTill) {
  auto p1 = prepare();
  const std::string first = server.answer(p1, "biz", "till-1", 1);
  ASSERT_TRUE(complete(first));
  auto p2 = prepare();
  // The first pending record was used up by completion, so preparing again makes a new
  // installation id.
  EXPECT_NE(p2.install_id, p1.install_id);

  // Correctly signed and once accepted, but it names the earlier installation and no longer
  // matches the pending one.
  auto old = complete(first);
  ASSERT_FALSE(old);
  EXPECT_EQ(marlune::to_wire(old.error()), "registration is for another installation");

  auto other = complete(server.answer(p2, "biz", "till-2", 2));
  ASSERT_FALSE(other);
  EXPECT_EQ(marlune::to_wire(other.error()), "this device is already registered as another till");

  const std::string till_key = t.secrets->get("till-key:biz").value().value();
  // Also offers till number 9. The answer is accepted, yet the number stays 1, no second first
  // entry is written, and the till keeps signing with its original key while the new one stays
  // pending.
  auto same = complete(server.answer(p2, "biz", "till-1", 9));
  ASSERT_TRUE(same) << marlune::to_wire(same.error());
  EXPECT_EQ(same->till_number, 1u);
  EXPECT_EQ(same->last_seq, 1u);
  EXPECT_TRUE(t.secrets->contains("till-key-pending:biz"));
  EXPECT_EQ(t.secrets->get("till-key:biz").value().value(), till_key);
}
