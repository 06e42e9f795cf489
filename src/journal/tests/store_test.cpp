// The fiscal journal database on real SQLCipher files in temporary folders.
#include "journal/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>
#include <fiscal_core/sig.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fiscal_core::sig::TillKey;
using marlune::journal::store::FiscalStore;
using marlune::journal::store::Hash;
using marlune::journal::store::JournalRow;

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// SQLite stores integers as signed 64-bit values, so this is the largest sequence number the
// database can hold.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Turns success into a fixed text, so that a call expected to fail can be compared with its
// message in one step, even if it succeeds.
template <class T>
std::string err(const marlune::Result<T>& e) {
  return e ? std::string("<ok>") : marlune::to_wire(e.error());
}

// A journal kind with its document type. The four pairs below count their document numbers
// separately.
struct Kind {
  const char* kind;
  const char* doc_type;
};
constexpr Kind kInit{"INIT", "INIT"};
constexpr Kind kSale{"SALE", "TICKET"};
constexpr Kind kRefund{"REFUND", "AVOIR"};
constexpr Kind kDuplicate{"DUPLICATE", "DUPLICATA"};

// Gives each test a database path in a temporary folder and a signing key. Tests that need a fresh
// database delete the folder and open it again. The key stays the same, so the genesis does too.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. Leftovers of an earlier run with
    // the same name are removed first.
    dir_ = fs::temp_directory_path() / ("marlune-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // None of these folders is created here, so opening the store has to do it.
    path_ = dir_ / "biz-1" / "nested" / "fiscal.db";
  }
  void TearDown() override { fs::remove_all(dir_); }

  FiscalStore open(std::string_view key = "0123abcd") {
    auto s = FiscalStore::open(path_, key);
    EXPECT_TRUE(s.has_value()) << marlune::to_wire(s.error());
    return std::move(*s);
  }
  // The starting hash is derived from the till id and the public key, so a test can compute it
  // again and compare it with what the store holds.
  Hash genesis() const { return fiscal_core::chain::genesis("till-7", key_.spki_der()); }
  FiscalStore open_with_genesis() {
    auto s = open();
    EXPECT_TRUE(s.set_genesis(genesis()).has_value());
    return s;
  }

  // A typical entry: the envelope plus a small body.
  marlune::Result<JournalRow> append(FiscalStore& s, Kind k, std::optional<std::string_view> ref = std::nullopt,
                                     nlohmann::json body = {{"total", 1250}}) {
    // The store picks the sequence and document numbers and hands them to the builder, which must
    // return the finished payload.
    return s.append_signed(
        key_, k.kind, k.doc_type, ref, "2026-12-15T09:05:03Z",
        [&](std::uint64_t seq, std::uint64_t dn, const std::string& ts) {
          auto p = marlune::journal::store::envelope(
              {.kind = k.kind,
               .doc_type = k.doc_type,
               .till_id = "till-7",
               .till_no = 3,
               .seq = seq,
               .doc_no = dn,
               .ts = ts,
               .business_date =
                   std::string_view(k.kind) == "INIT" ? std::nullopt : std::optional<std::string_view>("2026-12-15"),
               .app_version = "0.2.0"});
          // Body keys are laid over the envelope, so a test can slip in a value that the payload
          // rules refuse.
          for (auto& [key, v] : body.items()) p[key] = v;
          return p;
        });
  }

  // The table name is joined into the SQL because a name can't be bound as a parameter. The
  // fallback of -1 can't be mistaken for an empty table.
  static std::int64_t count(FiscalStore& s, const char* table) {
    auto st =
        marlune::journal::store::sql::Statement::prepare(s.handle(), std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(st.has_value());
    EXPECT_TRUE(st->step().value_or(false));
    return st->column_i64(0).value_or(-1);
  }
  static std::string exec_error(FiscalStore& s, const std::string& sql) {
    auto r = marlune::journal::store::sql::exec(s.handle(), sql.c_str());
    return r ? std::string("<ok>") : marlune::to_wire(r.error());
  }

  fs::path dir_;
  fs::path path_;
  TillKey key_ = TillKey::generate();
};

TEST_F(StoreTest, OpenCreatesFoldersAndSchemaAndReopenKeepsData) {
  {
    auto s = open();
    std::set<std::string> names;
    {
      auto st = marlune::journal::store::sql::Statement::prepare(s.handle(), "SELECT name FROM sqlite_master");
      while (st->step().value_or(false)) names.insert(st->column_text(0).value_or(""));
    }
    // sqlite_master lists triggers and indexes beside the tables, so one query covers the whole
    // schema.
    for (const char* n : {"meta", "meta_blob", "journal", "client_refs", "sync_state", "atk_coupons", "atk_log",
                          "atk_coupons_status", "journal_no_update", "journal_no_delete", "journal_chain"})
      EXPECT_TRUE(names.contains(n)) << n;
    // The fallback of 99 differs from the expected 0, so a failed read can't pass as a right
    // answer.
    EXPECT_EQ(s.acked_seq().value_or(99), 0u);
    {
      auto mode = marlune::journal::store::sql::Statement::prepare(s.handle(), "PRAGMA journal_mode");
      ASSERT_TRUE(mode->step().value_or(false));
      EXPECT_EQ(mode->column_text(0).value_or(""), "wal");
    }

    ASSERT_TRUE(s.set_genesis(genesis()).has_value());
    ASSERT_TRUE(s.set_meta("tillId", "till-7").has_value());
    auto init = append(s, kInit);
    ASSERT_TRUE(init.has_value()) << marlune::to_wire(init.error());
    // The block ends here and closes the store, so what is read further down comes from the file.
    ASSERT_TRUE(s.set_acked_seq(1).has_value());
  }
  // The file is encrypted: no plain SQLite header, no payload text in it.
  {
    std::ifstream f(path_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The length of 16 is given because the header ends in a zero byte, which would otherwise cut
    // the string short.
    EXPECT_FALSE(bytes.starts_with(std::string("SQLite format 3\0", 16)));
  }
  auto s = open();
  EXPECT_EQ(s.meta("tillId")->value_or(""), "till-7");
  EXPECT_EQ(s.acked_seq().value_or(0), 1u);
  EXPECT_EQ(s.head()->seq, 1u);
  // Opening a second time must not add another row to the upload state.
  EXPECT_EQ(count(s, "sync_state"), 1);
}

TEST_F(StoreTest, KeyIsPassedAsBytesAndAWrongKeyIsRefused) {
  // The quotes, the semicolon and the dashes would end or cut an SQL text if the key were pasted
  // into one.
  const std::string key = "it's a \"key\"; --";
  {
    auto s = open(key);
    ASSERT_TRUE(s.set_meta("k", "v").has_value());
  }
  // This is the same key without its tail. If that tail were swallowed as SQL, both keys would
  // open the file.
  auto wrong = FiscalStore::open(path_, "it's a \"key\"");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_FALSE(marlune::to_wire(wrong.error()).empty());
  auto right = open(key);
  EXPECT_EQ(right.meta("k")->value_or(""), "v");

  auto empty = FiscalStore::open(dir_ / "other" / "fiscal.db", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(marlune::to_wire(empty.error()), "fiscal.db key is empty");
  // The empty key is refused before any folder is made.
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

TEST_F(StoreTest, HeadWithAndWithoutGenesis) {
  auto s = open();
  auto h = s.head();
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(marlune::to_wire(h.error()), "fiscal.db has no genesis");

  ASSERT_TRUE(s.set_genesis(genesis()).has_value());
  // With no entries yet, the head is sequence 0 with the genesis as its hash, so the first entry
  // links to the genesis like any later one links to its predecessor.
  EXPECT_EQ(s.head().value(), (marlune::journal::store::Head{0, genesis()}));

  Hash other{};
  other.fill(7);
  // The genesis can be set once. A second one would cut existing entries off from their start, so
  // the unique constraint refuses it and the first stays.
  auto second = s.set_genesis(other);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(marlune::to_wire(second.error()).find("UNIQUE"), std::string::npos) << marlune::to_wire(second.error());
  EXPECT_EQ(s.head()->hash, genesis());

  auto r1 = append(s, kInit);
  auto r2 = append(s, kSale);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(s.head().value(), (marlune::journal::store::Head{2, r2->hash}));
}

TEST_F(StoreTest, JournalRefusesUpdatesDeletesAndBrokenChains) {
  auto s = open_with_genesis();
  auto first = append(s, kInit);
  ASSERT_TRUE(first.has_value());
  // Even an update that changes nothing is refused, and so are changes to a single row.
  for (const char* sql : {"UPDATE journal SET payload = payload", "UPDATE journal SET seq = 9 WHERE seq = 1",
                          "DELETE FROM journal", "DELETE FROM journal WHERE seq = 1"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(exec_error(s, sql), "journal is append-only");
  }

  // Raw inserts of a row with its own seq and prev_hash (hex literals).
  auto hex = [](std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string out = "x'";
    for (auto c : b) out += {d[c >> 4], d[c & 15]};
    return out + "'";
  };
  // The hash and the signature are made up. The in-order row below is accepted with them, so the
  // trigger looks at the position and the link and does not recompute the hash or verify the
  // signature.
  Hash h{};
  h.fill(0x11);
  const std::string sig = "zeroblob(64)";
  auto insert = [&](std::string seq, const std::string& prev, std::string doc_no = "2") {
    return "INSERT INTO journal(seq, kind, doc_type, doc_no, ts, payload, prev_hash, hash, sig) VALUES (" + seq +
           ", 'SALE', 'TICKET', " + doc_no + ", 't', '{}', " + prev + ", " + hex(h) + ", " + sig + ")";
  };
  // With entry 1 in place, the next row must have seq 2 and the hash of entry 1. The cases are a
  // gap, a repeated number, a wrong link, a missing number, and the right bytes stored as text
  // instead of a blob.
  for (const auto& sql : {insert("3", hex(first->hash)), insert("1", hex(genesis())), insert("2", hex(genesis())),
                          insert("NULL", hex(first->hash)), insert("2", "CAST(" + hex(first->hash) + " AS TEXT)")}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(exec_error(s, sql), "journal chain broken");
  }
  // A replacing insert whose row is in order but collides with entry 1's
  // document number would delete entry 1.
  EXPECT_EQ(exec_error(s,
                       "INSERT OR REPLACE INTO journal(seq, kind, doc_type, doc_no, ts, payload, prev_hash, hash, "
                       "sig) VALUES (2, 'INIT', 'INIT', 1, 't', '{}', " +
                           hex(first->hash) + ", " + hex(h) + ", zeroblob(64))"),
            "journal is append-only");
  // This row differs from the refused ones only in being in order, which shows that they failed
  // for the chain and not for some other column.
  EXPECT_EQ(exec_error(s, insert("2", hex(first->hash))), "<ok>") << "the in-order row is accepted";
  EXPECT_EQ(count(s, "journal"), 2);

  // Without a genesis even the first insert is refused.
  fs::remove_all(dir_);
  // The old store is still open on the deleted file, which Unix allows, and a new empty database
  // appears at the same path.
  auto bare = open();
  EXPECT_EQ(exec_error(bare, insert("1", hex(genesis()))), "journal chain broken");
}

TEST_F(StoreTest, AppendNumbersChainsAndSignsEntries) {
  auto s = open_with_genesis();
  const std::vector<Kind> kinds = {kInit, kSale, kSale, kRefund, kDuplicate, kSale, kRefund};
  // Document numbers run per kind: the sales at positions 2, 3 and 6 get 1, 2 and 3, and the
  // refunds at positions 4 and 7 get 1 and 2. The sequence number runs over all seven.
  const std::vector<std::uint64_t> want_dn = {1, 1, 2, 1, 1, 3, 2};
  std::vector<JournalRow> rows;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    // The reference is only viewed, not owned. Its temporary string lives until the end of this
    // statement, long enough for the call; a view kept in a variable would dangle.
    auto r = append(s, kinds[i],
                    kinds[i].kind == std::string("INIT") ? std::nullopt
                                                         : std::optional<std::string_view>("ref-" + std::to_string(i)));
    ASSERT_TRUE(r.has_value()) << marlune::to_wire(r.error());
    rows.push_back(*r);
  }
  Hash prev = genesis();
  const auto spki = key_.spki_der();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = rows[i];
    EXPECT_EQ(r.seq, i + 1);
    EXPECT_EQ(r.prev_hash, prev);
    // The hash covers the previous hash and the payload text, so a change in an old payload breaks
    // its own hash and the links after it.
    EXPECT_EQ(r.hash, fiscal_core::chain::next_hash(r.prev_hash, std::string_view(r.payload)));
    // The signature is over the hash and is checked with the public key alone.
    EXPECT_TRUE(fiscal_core::sig::verify_message(spki, r.hash, r.sig).has_value());
    EXPECT_TRUE(fiscal_core::canon::is_canonical(r.payload));
    EXPECT_EQ(s.entry(r.seq)->value_or(JournalRow{}), r) << "read back equals what was appended";

    auto p = nlohmann::json::parse(r.payload);
    EXPECT_EQ(p["v"], 1);
    EXPECT_EQ(p["k"], kinds[i].kind);
    EXPECT_EQ(p["dt"], kinds[i].doc_type);
    EXPECT_EQ(p["seq"], r.seq);
    EXPECT_EQ(p["dn"], want_dn[i]);
    EXPECT_EQ(p["tid"], "till-7");
    EXPECT_EQ(p["tno"], 3);
    EXPECT_EQ(p["ts"], "2026-12-15T09:05:03Z");
    EXPECT_EQ(p["sw"], (nlohmann::json{{"app", "0.2.0"}, {"core", "1.0.0"}}));
    // The first entry has no business date, and the key is left out rather than set to null.
    EXPECT_EQ(p.contains("bd"), kinds[i].kind != std::string("INIT"));
    prev = r.hash;
  }
  // Canonical text has its keys sorted, whatever order the envelope set them in.
  EXPECT_TRUE(rows[1].payload.starts_with(R"({"bd":"2026-12-15","dn":1,"dt":"TICKET","k":"SALE",)")) << rows[1].payload;
  // The loop counts from 0 and the journal from 1, so ref-3 is entry 4. Position 0 was the INIT
  // entry, which has no reference, so seven entries leave six references.
  EXPECT_EQ(s.seq_for_client_ref("ref-3")->value_or(0), 4u);
  EXPECT_FALSE(s.seq_for_client_ref("ref-0")->has_value());
  EXPECT_EQ(count(s, "client_refs"), 6);
}

TEST_F(StoreTest, TheNextTicketAfterInitTwoTicketsCreditAndDuplicate) {
  auto s = open_with_genesis();
  for (auto k : {kInit, kSale, kSale, kRefund, kDuplicate}) ASSERT_TRUE(append(s, k).has_value());
  uint64_t dn = 0;
  // Five entries are in place, two of them tickets, so the builder gets sequence 6 and document
  // number 3. It returns just three fields, and the stored text holds exactly those: append_signed
  // adds no envelope of its own.
  auto r = s.append_signed(key_, "SALE", "TICKET", "c-1", "2026-12-15T10:00:00Z",
                           [&](std::uint64_t seq, std::uint64_t d, const std::string& ts) {
                             dn = d;
                             return nlohmann::json{{"seq", seq}, {"dn", d}, {"ts", ts}};
                           });
  ASSERT_TRUE(r.has_value()) << marlune::to_wire(r.error());
  EXPECT_EQ(dn, 3u);
  EXPECT_EQ(r->seq, 6u);
  EXPECT_EQ(r->payload, R"({"dn":3,"seq":6,"ts":"2026-12-15T10:00:00Z"})");
}

TEST_F(StoreTest, AFailedAppendLeavesNothingAndConsumesNoNumber) {
  struct Case {
    const char* name;
    std::function<void(StoreTest&, FiscalStore&)> prepare;
    nlohmann::json body;
    std::optional<std::string> ref;
    std::string error;  // exact, or a prefix when it ends with '*'
  };
  // The first three bodies are refused while the payload is turned into canonical text. The last
  // one has a good payload and fails on the unique reference in the database.
  const std::vector<Case> cases = {
      {"null in payload", {}, {{"x", nullptr}}, "new-ref", "payload: null is not allowed (omit the field instead)"},
      {"fraction in payload", {}, {{"x", 1.5}}, "new-ref", "payload: only integers are allowed, got 1.5"},
      {"bad key in payload", {}, {{"a-b", 1}}, "new-ref", "payload: invalid object key \"a-b\""},
      {"duplicate client reference", {}, {{"x", 1}}, "ref-1", "UNIQUE constraint failed: client_refs.ref*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new database, so the expected counts don't depend on the cases
    // before it.
    fs::remove_all(dir_);
    auto s = open_with_genesis();
    ASSERT_TRUE(append(s, kInit).has_value());
    ASSERT_TRUE(append(s, kSale, "ref-1").has_value());
    // The head is kept from before the failure, and comparing it afterwards covers both the last
    // number and its hash.
    const auto head = s.head().value();

    auto r = append(s, kSale, c.ref, c.body);
    ASSERT_FALSE(r.has_value());
    if (c.error.ends_with('*'))
      EXPECT_TRUE(marlune::to_wire(r.error()).starts_with(c.error.substr(0, c.error.size() - 1)))
          << marlune::to_wire(r.error());
    else
      EXPECT_EQ(marlune::to_wire(r.error()), c.error);
    EXPECT_EQ(s.head().value(), head);
    EXPECT_EQ(count(s, "journal"), 2);
    EXPECT_EQ(count(s, "client_refs"), 1);
    EXPECT_FALSE(s.seq_for_client_ref("new-ref")->has_value());
    // SQLite reports autocommit as non-zero only outside a transaction. One left open would block
    // the next append.
    EXPECT_NE(sqlite3_get_autocommit(s.handle()), 0) << "no transaction left open";

    auto next = append(s, kSale, "ref-2");
    ASSERT_TRUE(next.has_value()) << marlune::to_wire(next.error());
    // Two entries were in place, so the next is 3 and its ticket number 2. A gap here would mean
    // that the failed attempt had used up a number.
    EXPECT_EQ(next->seq, 3u);
    EXPECT_EQ(nlohmann::json::parse(next->payload)["dn"], 2);
  }
}

TEST_F(StoreTest, AFailedCommitRollsBackAndKeepsItsError) {
  auto s = open_with_genesis();
  ASSERT_TRUE(append(s, kInit).has_value());
  {
    // A write statement still running on the connection makes COMMIT fail.
    ASSERT_EQ(exec_error(s, "CREATE TABLE scratch(x)"), "<ok>");
    // Two rows are needed: after the first step one is still to be returned, so the update below
    // counts as running.
    ASSERT_EQ(exec_error(s, "INSERT INTO scratch VALUES (1), (2)"), "<ok>");
    auto pending =
        marlune::journal::store::sql::Statement::prepare(s.handle(), "UPDATE scratch SET x = x + 1 RETURNING x");
    ASSERT_TRUE(pending->step().value_or(false));
    // The entry is built and inserted as usual, and only the commit fails. The message must be
    // that of the commit, not one from the rollback that follows it.
    auto r = append(s, kSale, "ref-1");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(marlune::to_wire(r.error()), "cannot commit transaction - SQL statements in progress");
    EXPECT_NE(sqlite3_get_autocommit(s.handle()), 0);
  }
  // The pending statement ended with the block above, so these reads and the retry run on a free
  // connection.
  EXPECT_EQ(count(s, "journal"), 1);
  EXPECT_FALSE(s.seq_for_client_ref("ref-1")->has_value());
  // The same reference is accepted now, which it would not be if the failed attempt had left it
  // behind. The sequence number 2 is still free as well.
  auto again = append(s, kSale, "ref-1");
  ASSERT_TRUE(again.has_value()) << marlune::to_wire(again.error());
  EXPECT_EQ(again->seq, 2u);
}

TEST_F(StoreTest, AppendWithoutUsableGenesis) {
  {
    auto s = open();
    auto r = append(s, kInit);
    ASSERT_FALSE(r.has_value());
    // No link can be formed without a genesis, so even the first entry is refused.
    EXPECT_EQ(marlune::to_wire(r.error()), "fiscal.db has no genesis");
    EXPECT_EQ(count(s, "journal"), 0);
  }
  // A hash must be a blob of exactly 32 bytes. Two cases are one byte off, and the third has the
  // right length but is stored as text.
  for (const char* bad : {"zeroblob(31)", "zeroblob(33)", "'0123456789abcdef0123456789abcdef'"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(dir_);
    auto s = open();
    // Raw SQL is used because set_genesis takes a Hash, whose size is fixed and can't be wrong.
    ASSERT_EQ(exec_error(s, std::string("INSERT INTO meta_blob(k, v) VALUES ('genesis', ") + bad + ")"), "<ok>");
    auto r = append(s, kInit);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(marlune::to_wire(r.error()), "corrupt hash in journal");
    EXPECT_EQ(count(s, "journal"), 0);
    auto h = s.head();
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(marlune::to_wire(h.error()), "corrupt hash in journal");
  }
}

TEST_F(StoreTest, ABuilderThatThrowsIsAnErrorNotACrash) {
  auto s = open_with_genesis();
  auto r = s.append_signed(key_, "INIT", "INIT", std::nullopt, "t",
                           [](std::uint64_t, std::uint64_t, const std::string&) -> nlohmann::json {
                             // Parsing this text throws inside the builder. The store catches it
                             // and returns it as a payload error, so the caller needs no handler
                             // of its own.
                             return nlohmann::json::parse("{ not json");
                           });
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(marlune::to_wire(r.error()).starts_with("payload: ")) << marlune::to_wire(r.error());
  EXPECT_EQ(count(s, "journal"), 0);
  // The builder is called with numbers already chosen, so the test makes sure that no transaction
  // is left open after the throw.
  EXPECT_NE(sqlite3_get_autocommit(s.handle()), 0);
}

TEST_F(StoreTest, SettingsAndUploadState) {
  auto s = open();
  EXPECT_FALSE(s.meta("tillId")->has_value());
  ASSERT_TRUE(s.set_meta("tillId", "a").has_value());
  // Setting a name again replaces its value, and the quote in the text comes back unchanged.
  ASSERT_TRUE(s.set_meta("tillId", "b ' c").has_value());
  EXPECT_EQ(s.meta("tillId")->value_or(""), "b ' c");
  // A missing entry or reference is a success with an empty value. Errors are kept for real
  // failures.
  EXPECT_FALSE(s.entry(1)->has_value());
  EXPECT_FALSE(s.seq_for_client_ref("nope")->has_value());

  ASSERT_TRUE(s.set_acked_seq(5).has_value());
  // The acknowledged number only moves forward: after 5, a late 3 is accepted without an error but
  // changes nothing.
  ASSERT_TRUE(s.set_acked_seq(3).has_value());
  EXPECT_EQ(s.acked_seq().value_or(0), 5u);
  ASSERT_TRUE(s.set_acked_seq(kI64Max).has_value());
  EXPECT_EQ(s.acked_seq().value_or(0), kI64Max);
}

TEST_F(StoreTest, SequenceNumbersBeyondTheIntegerRangeAreRefusedNotWrapped) {
  auto s = open_with_genesis();
  ASSERT_TRUE(append(s, kInit).has_value());
  ASSERT_TRUE(append(s, kSale).has_value());
  // The first value is the smallest that doesn't fit a signed 64-bit integer. Cast without a
  // check, it would turn into a negative number.
  for (std::uint64_t big : {kI64Max + 1, kU64Max}) {
    SCOPED_TRACE(big);
    const auto want =
        "integer " + std::to_string(big) + " is out of range for the database (largest 9223372036854775807)";
    EXPECT_EQ(err(s.entry(big)), want);
    EXPECT_EQ(err(s.entries_after(big, 10)), want);
    EXPECT_EQ(err(s.payloads_referencing("AVOIR", big)), want);
    EXPECT_EQ(err(s.set_acked_seq(big)), want);
    // The refused writes must leave the stored number at 0, and the fallback of 99 exposes a
    // failed read.
    EXPECT_EQ(s.acked_seq().value_or(99), 0u);
  }
  // sales_before clamps instead: the largest value means "from the newest".
  EXPECT_EQ(s.sales_before(kU64Max, 5)->size(), 1u);
  // The largest storable number is still allowed. It finds no entries, which is not an error.
  EXPECT_EQ(s.entries_after(kI64Max, 10)->size(), 0u);
}

TEST_F(StoreTest, ListReads) {
  auto s = open_with_genesis();
  ASSERT_TRUE(append(s, kInit).has_value());
  // After the INIT entry each round adds two entries: a sale at an even number from 2 to 50, then
  // a refund or a duplicate at an odd number from 3 to 51. Even rounds make 13 refunds, odd rounds
  // 12 duplicates.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(append(s, kSale).has_value());  // seq 2 + 2i
    // The referenced number 7 need not be a sale: nothing checks it on the way in, and the test
    // only needs a value to search for.
    ASSERT_TRUE(append(s, i % 2 ? kDuplicate : kRefund, std::nullopt, {{"ref", {{"seq", 7}}}}).has_value());
  }
  // Sales come newest first, so the 20 latest of the 25 run from 50 down to 50 - 2 * 19 = 12.
  auto sales = s.sales_before(kU64Max, 20).value();
  ASSERT_EQ(sales.size(), 20u);
  EXPECT_EQ(sales.front().first, 50u);
  EXPECT_EQ(sales.back().first, 12u);
  for (auto& [seq, payload] : sales) EXPECT_EQ(nlohmann::json::parse(payload)["k"], "SALE");
  // The bound itself is left out: below 12 there are the sales 2, 4, 6, 8 and 10. Passing the last
  // number of one page therefore gives the next page without a repeat.
  EXPECT_EQ(s.sales_before(12, 100)->size(), 5u);
  EXPECT_EQ(s.sales_before(12, 0)->size(), 0u);

  // Both the document type and the referenced number must match, and the payloads come oldest
  // first, unlike the sales list.
  auto credit = s.payloads_referencing("AVOIR", 7).value();
  ASSERT_EQ(credit.size(), 13u);
  std::uint64_t last = 0;
  for (auto& p : credit) {
    auto j = nlohmann::json::parse(p);
    EXPECT_EQ(j["dt"], "AVOIR");
    EXPECT_GT(j["seq"].get<std::uint64_t>(), last);
    last = j["seq"];
  }
  EXPECT_EQ(s.payloads_referencing("AVOIR", 8)->size(), 0u);
  EXPECT_EQ(s.payloads_referencing("DUPLICATA", 7)->size(), 12u);

  // The start is left out here too, so after 48 come 49, 50 and 51, in rising order.
  auto after = s.entries_after(48, 10).value();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].seq, 49u);
  EXPECT_EQ(after[2].seq, 51u);
  EXPECT_EQ(s.entries_after(0, 2)->size(), 2u);

  // The count is 25 sales plus 13 refunds. The INIT entry and the duplicates are left out. All
  // entries carry the time 09:05:03, so a start one second later finds none.
  EXPECT_EQ(s.sales_and_refunds_since("2025-01-01T00:00:00Z")->size(), 38u);
  EXPECT_EQ(s.sales_and_refunds_since("2026-12-15T09:05:04Z")->size(), 0u);
}

TEST_F(StoreTest, CorruptStoredRowsFailEveryRead) {
  struct Case {
    const char* name;
    std::string hash, sig;
    const char* error;
  };
  // Each row has one bad column, either a byte short or stored as text of the right length, so
  // both the size and the type of a stored value have to be checked on reading.
  const std::vector<Case> cases = {
      {"31-byte hash", "zeroblob(31)", "zeroblob(64)", "corrupt hash in journal"},
      {"hash stored as text", "'0123456789abcdef0123456789abcdef'", "zeroblob(64)", "corrupt hash in journal"},
      {"63-byte signature", "zeroblob(32)", "zeroblob(63)", "corrupt signature in journal"},
      {"signature stored as text", "zeroblob(32)", "'0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'",
       "corrupt signature in journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    auto s = open_with_genesis();
    auto first = append(s, kInit);
    ASSERT_TRUE(first.has_value());
    // Files written by the program never hold such rows; another writer that
    // ignores CHECK constraints could.
    ASSERT_EQ(exec_error(s, "PRAGMA ignore_check_constraints = ON"), "<ok>");
    // Taking the link from entry 1 satisfies the chain trigger, which stays active. Only the bad
    // hash or signature is left to be found.
    std::string prev = "(SELECT hash FROM journal WHERE seq = 1)";
    ASSERT_EQ(exec_error(s,
                         "INSERT INTO journal(seq, kind, doc_type, doc_no, ts, payload, prev_hash, hash, sig) "
                         "VALUES (2, 'SALE', 'TICKET', 1, 't', '{}', " +
                             prev + ", " + c.hash + ", " + c.sig + ")"),
              "<ok>");
    EXPECT_EQ(err(s.entry(2)), c.error);
    // The list starts with the good entry 1 and still fails as a whole, so a caller can't mistake
    // a cut list for the end of the journal.
    EXPECT_EQ(err(s.entries_after(0, 10)), c.error) << "no partial list";
    // Reading the good entry alone still works, because the check applies to the rows a call
    // reads.
    EXPECT_TRUE(s.entry(1).has_value());
  }
}

}  // namespace
