/*
 * Reads, appends to and verifies the signed journal, a hash chain kept in SQLite. Each entry
 * stores the hash of the one before it, the first one the genesis hash from meta_blob, and its own
 * hash is signed. Both append methods lead to append_in_transaction, which reads the chain's end,
 * builds the payload, hashes, signs and inserts; they differ in whether they own the transaction
 * or use a savepoint in the caller's. verify_journal walks the same chain from genesis and repeats
 * the hash and signature checks. The other methods are indexed or paged reads through cached
 * statements.
 */
#include "journal/store.hpp"

#include <sqlite3.h>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>

#include <cstring>
#include <exception>

#include "journal/store_sql.hpp"

namespace marlune::journal::store {

using marlune::sqlite::collect;
using marlune::sqlite::db_error;
using marlune::sqlite::type_name;

namespace {

// The append's savepoint inside the caller's transaction: undone on every
// way out but release(), leaving the caller's transaction as it was.
class Savepoint {
 public:
  // Create it only after SAVEPOINT append_signed has succeeded, since the destructor assumes that
  // savepoint exists.
  explicit Savepoint(const FiscalStore& store) : store_(store) {}
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint() {
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so the RELEASE
    // after it is needed to remove it. A destructor has no way to return their results.
    if (!released_) {
      (void)store_.run("ROLLBACK TO append_signed");
      (void)store_.run("RELEASE append_signed");
    }
  }
  Result<void> release() {
    auto r = store_.run("RELEASE append_signed");
    // Set only on success, so a failed release still ends in the destructor's rollback.
    if (r) released_ = true;
    return r;
  }

 private:
  const FiscalStore& store_;
  bool released_ = false;
};

// The statements of the two indexed reads, with the document type written
// into the text so that the partial index applies. The index is named: the
// file has no statistics, and without them the planner prefers the
// (doc_type, doc_no) index, which walks every entry of the type.
const char* referencing_sql(std::string_view doc_type) {
  // INDEXED BY makes the statement fail to prepare if the index is missing or unusable, rather
  // than fall back to a slow scan. The index names here must match the schema.
  if (doc_type == "AVOIR")
    return "SELECT payload FROM journal INDEXED BY journal_avoir_ref WHERE doc_type = 'AVOIR' AND " REF_SEQ
           " = ?2 ORDER BY seq";
  if (doc_type == "DUPLICATA")
    return "SELECT payload FROM journal INDEXED BY journal_duplicata_ref WHERE doc_type = 'DUPLICATA' AND " REF_SEQ
           " = ?2 ORDER BY seq";
  // Other types have no index of their own here, so the reference is taken out of the JSON of the
  // entries of that type.
  return "SELECT payload FROM journal WHERE doc_type = ?1 AND json_extract(payload, '$.ref.seq') = ?2 ORDER BY seq";
}

// Gives one row per referenced seq. If the references are 5, 5 and 9 and the range is 1 to 10, the
// rows are (5, 2) and (9, 1); a seq nobody refers to has no row.
const char* count_referencing_sql(std::string_view doc_type) {
  if (doc_type == "AVOIR")
    return "SELECT " REF_SEQ
           ", count(*) FROM journal INDEXED BY journal_avoir_ref WHERE doc_type = 'AVOIR' AND " REF_SEQ
           " BETWEEN ?2 AND ?3 GROUP BY 1 ORDER BY 1";
  if (doc_type == "DUPLICATA")
    return "SELECT " REF_SEQ
           ", count(*) FROM journal INDEXED BY journal_duplicata_ref WHERE doc_type = 'DUPLICATA' AND " REF_SEQ
           " BETWEEN ?2 AND ?3 GROUP BY 1 ORDER BY 1";
  return "SELECT json_extract(payload, '$.ref.seq'), count(*) FROM journal WHERE doc_type = ?1 AND "
         "json_extract(payload, '$.ref.seq') BETWEEN ?2 AND ?3 GROUP BY 1 ORDER BY 1";
}

}  // namespace

namespace {

// The chain's end on `db`: (last seq, last hash), or (0, genesis). The append
// reads any failure to get the genesis as its absence; head() passes the
// database's message on.
enum class GenesisRead { PassErrors, AnyFailureIsMissing };
Result<Head> read_head(const FiscalStore& store, GenesisRead mode) {
  {
    // The newest entry alone gives both the next seq and the next prev_hash, so genesis is needed
    // only while the journal is empty.
    auto st = store.cached("SELECT seq, hash FROM journal ORDER BY seq DESC LIMIT 1");
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (*r) {
      auto seq = st->column_u64(0);
      if (!seq) return std::unexpected(seq.error());
      auto bytes = st->column_blob(1);
      if (!bytes) return std::unexpected(std::string(kCorruptHash));
      auto h = to_hash(*bytes);
      if (!h) return std::unexpected(h.error());
      return Head{*seq, *h};
    }
  }
  // Leniency covers preparing and stepping the statement only. A genesis that is there but cannot
  // be read as a hash is reported as such in both modes.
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
  // Seq 0 stands for "no entries", so the first append gets seq 1 and the genesis hash as its
  // prev_hash.
  return Head{0, *h};
}

}  // namespace

Result<Hash> FiscalStore::genesis() const {
  auto st = cached("SELECT v FROM meta_blob WHERE k = 'genesis'");
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(std::string(kNoGenesis));
  auto bytes = st->column_blob(0);
  if (!bytes) return std::unexpected(std::string(kCorruptHash));
  return to_hash(*bytes);
}

Result<Head> FiscalStore::head() const { return read_head(*this, GenesisRead::PassErrors); }

// Expects the statement to stand on a row with the columns seq, payload, prev_hash, hash, sig in
// this order; entry() and entries_after() select them so.
Result<JournalRow> FiscalStore::row(sqlite3_stmt* stmt) {
  auto seq_of = [&]() -> Result<std::uint64_t> {
    // The type is checked first because SQLite would otherwise convert silently, for example
    // reading the text "abc" as 0.
    if (sqlite3_column_type(stmt, 0) != SQLITE_INTEGER || sqlite3_column_int64(stmt, 0) < 0)
      return std::unexpected("column seq: expected a non-negative INTEGER, found " +
                             type_name(sqlite3_column_type(stmt, 0)));
    return static_cast<std::uint64_t>(sqlite3_column_int64(stmt, 0));
  };
  auto blob_of = [&](int col) -> std::span<const std::uint8_t> {
    // The pointer is fetched before the length, the order SQLite advises. It is valid only until
    // the statement moves on, so the callers below copy the bytes out at once.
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
  // The explicit length keeps a payload whole even if it contains a NUL byte, which matters
  // because the hash is computed over these bytes.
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
  // The size must match before the memcpy below, which copies a fixed number of bytes.
  if (sig.size() != out.sig.size()) return std::unexpected(std::string(kCorruptSignature));
  std::memcpy(out.sig.data(), sig.data(), out.sig.size());
  return out;
}

Result<std::optional<JournalRow>> FiscalStore::entry(std::uint64_t seq) const {
  auto st = cached("SELECT seq, payload, prev_hash, hash, sig FROM journal WHERE seq = ?1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_u64(1, seq));
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  // An unknown seq is an empty result, not an error.
  if (!*r) return std::optional<JournalRow>{};
  auto row_ = row(st->get());
  if (!row_) return std::unexpected(row_.error());
  return std::optional<JournalRow>(std::move(*row_));
}

// Pages forward: passing the last seq received as "after" gives the next page, and 0 starts at the
// first entry.
Result<std::vector<JournalRow>> FiscalStore::entries_after(std::uint64_t after, std::uint32_t limit) const {
  auto st = cached("SELECT seq, payload, prev_hash, hash, sig FROM journal WHERE seq > ?1 ORDER BY seq LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_u64(1, after));
  MARLUNE_TRY(st->bind_int(2, limit));
  return collect<JournalRow>(*st, [&] { return row(st->get()); });
}

// Pages backward, newest first: passing the smallest seq received as "before" gives the next older
// page.
Result<std::vector<std::pair<std::uint64_t, std::string>>> FiscalStore::sales_before(std::uint64_t before,
                                                                                     std::uint32_t limit) const {
  auto st = cached("SELECT seq, payload FROM journal WHERE kind = 'SALE' AND seq < ?1 ORDER BY seq DESC LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  // SQLite integers are signed 64-bit, so a huge "before", such as the uint64 maximum used to mean
  // "from the newest", is cut to kMaxSeq.
  MARLUNE_TRY(st->bind_u64(1, std::min(before, kMaxSeq)));
  MARLUNE_TRY(st->bind_int(2, limit));
  using Pair = std::pair<std::uint64_t, std::string>;
  return collect<Pair>(*st, [&]() -> Result<Pair> {
    auto seq = st->column_u64(0);
    if (!seq) return std::unexpected(seq.error());
    auto payload = st->column_text(1);
    if (!payload) return std::unexpected(payload.error());
    return Pair{*seq, std::move(*payload)};
  });
}

Result<std::vector<std::string>> FiscalStore::payloads_referencing(std::string_view doc_type, std::uint64_t seq) const {
  auto st = cached(referencing_sql(doc_type));
  if (!st) return std::unexpected(st.error());
  // The AVOIR and DUPLICATA texts do not use ?1, but binding it is still valid because SQLite
  // counts parameters up to the highest number, here ?2.
  MARLUNE_TRY(st->bind_text(1, doc_type));
  MARLUNE_TRY(st->bind_u64(2, seq));
  return collect<std::string>(*st, [&] { return st->column_text(0); });
}

Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> FiscalStore::count_referencing(std::string_view doc_type,
                                                                                            std::uint64_t from,
                                                                                            std::uint64_t to) const {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // A reversed range is empty by definition and is answered without touching the database.
  if (from > to) return std::vector<Pair>{};
  auto st = cached(count_referencing_sql(doc_type));
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, doc_type));
  MARLUNE_TRY(st->bind_u64(2, std::min(from, kMaxSeq)));
  MARLUNE_TRY(st->bind_u64(3, std::min(to, kMaxSeq)));
  std::vector<Pair> out;
  // Steps by hand because a row may have to be skipped, while collect() is used where each row
  // gives one element.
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

// The bound is inclusive and compared as text, so it must be written in the same format as the
// stored ts. The result is in seq order, not ts order.
Result<std::vector<std::string>> FiscalStore::sales_and_refunds_since(std::string_view from) const {
  auto st = cached(
      "SELECT payload FROM journal INDEXED BY journal_ts WHERE kind IN ('SALE', 'REFUND') AND ts >= ?1 ORDER BY seq");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, from));
  return collect<std::string>(*st, [&] { return st->column_text(0); });
}

// The append methods write this row together with the journal entry, so a ref they stored leads to
// an entry that exists. An unknown ref gives none.
Result<std::optional<std::uint64_t>> FiscalStore::seq_for_client_ref(std::string_view client_ref) const {
  auto st = cached("SELECT seq FROM client_refs WHERE ref = ?1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, client_ref));
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<std::uint64_t>{};
  auto seq = st->column_u64(0);
  if (!seq) return std::unexpected(seq.error());
  return std::optional<std::uint64_t>(*seq);
}

Result<std::uint64_t> FiscalStore::acked_seq() const {
  auto st = cached("SELECT acked_seq FROM sync_state WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  auto r = st->step();
  if (!r) return std::unexpected(r.error());
  // The single row with id 1 is expected to exist; its absence is an error and is not read as
  // "nothing acknowledged".
  if (!*r) return std::unexpected(std::string(kNoRows));
  return st->column_u64(0);
}

Result<void> FiscalStore::set_acked_seq(std::uint64_t seq) {
  // The two-argument MAX keeps the value from going back: with 9 stored, a late call with 7 leaves
  // 9.
  auto st = cached("UPDATE sync_state SET acked_seq = MAX(acked_seq, ?1) WHERE id = 1");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_u64(1, seq));
  return st->run();
}

Result<JournalRow> FiscalStore::append_signed(const fiscal_core::sig::TillKey& key, std::string_view kind,
                                              std::string_view doc_type, std::optional<std::string_view> client_ref,
                                              std::string ts, const PayloadBuilder& build) {
  // Fails inside an open transaction ("cannot start a transaction within a
  // transaction"): joining it would leave the entry to whoever ends it.
  auto tx = begin_write();
  if (!tx) return std::unexpected(tx.error());
  auto row = append_in_transaction(key, kind, doc_type, client_ref, std::move(ts), build);
  if (!row) return row;
  // The row is handed out only after the commit has succeeded, so a caller never receives an entry
  // that was not stored.
  MARLUNE_TRY(tx->commit());
  return row;
}

// The entry lasts only if the caller commits. If the caller rolls back, the returned row no longer
// matches anything in the journal.
Result<JournalRow> FiscalStore::append_signed_nested(const fiscal_core::sig::TillKey& key, std::string_view kind,
                                                     std::string_view doc_type,
                                                     std::optional<std::string_view> client_ref, std::string ts,
                                                     const PayloadBuilder& build) {
  // Non-zero means autocommit is on, so no transaction is open. A savepoint would then start one
  // itself, and releasing it would commit the entry.
  if (sqlite3_get_autocommit(db_) != 0)
    return std::unexpected(std::string("a nested journal append needs an open transaction"));
  MARLUNE_TRY(run("SAVEPOINT append_signed"));
  // From here each early return rolls back to the savepoint, so a failed append leaves the
  // caller's earlier changes in place.
  Savepoint sp(*this);
  auto row = append_in_transaction(key, kind, doc_type, client_ref, std::move(ts), build);
  if (!row) return row;
  MARLUNE_TRY(sp.release());
  return row;
}

// Needs an open transaction, because the head, the document number and the insert must belong
// together: another append in between would take the same seq.
Result<JournalRow> FiscalStore::append_in_transaction(const fiscal_core::sig::TillKey& key, std::string_view kind,
                                                      std::string_view doc_type,
                                                      std::optional<std::string_view> client_ref, std::string ts,
                                                      const PayloadBuilder& build) {
  auto head = read_head(*this, GenesisRead::AnyFailureIsMissing);
  if (!head) return std::unexpected(head.error());
  // Checked before adding one, so the new seq never passes kMaxSeq.
  if (head->seq >= kMaxSeq) return std::unexpected(sql::out_of_range(head->seq + 1));
  const std::uint64_t seq = head->seq + 1;

  std::uint64_t doc_no = 0;
  {
    // Numbers run separately per document type, while seq runs over all of them. If the highest
    // AVOIR number is 3, the next is 4; the first of a type gets 1.
    auto st = cached("SELECT IFNULL(MAX(doc_no), 0) + 1 FROM journal WHERE doc_type = ?1");
    if (!st) return std::unexpected(st.error());
    MARLUNE_TRY(st->bind_text(1, doc_type));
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
    // The numbers are fixed before the builder runs, so the payload can contain its own seq,
    // document number and timestamp.
    payload = build(seq, doc_no, ts);
  } catch (const std::exception& e) {
    return std::unexpected("payload: " + std::string(e.what()));
  }
  // The canonical text is both hashed and stored. verify_journal hashes the stored text as it is,
  // so nothing may reformat it afterwards.
  auto text = fiscal_core::canon::canonicalize(payload);
  if (!text) return std::unexpected("payload: " + text.error().message());

  JournalRow out;
  out.seq = seq;
  out.payload = std::move(*text);
  out.prev_hash = head->hash;
  // Including the previous hash ties the entry to its place: changing an older payload changes its
  // hash and breaks each link after it.
  out.hash = fiscal_core::chain::next_hash(out.prev_hash, std::string_view(out.payload));
  out.sig = key.sign_hash(out.hash);

  {
    auto st = cached(
        "INSERT INTO journal(seq, kind, doc_type, doc_no, ts, payload, prev_hash, hash, sig) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return std::unexpected(st.error());
    // The whole list of binds is evaluated before the loop starts; the loop then returns the first
    // error found.
    for (auto b : {st->bind_u64(1, seq), st->bind_text(2, kind), st->bind_text(3, doc_type), st->bind_u64(4, doc_no),
                   st->bind_text(5, ts), st->bind_text(6, out.payload), st->bind_blob(7, out.prev_hash),
                   st->bind_blob(8, out.hash), st->bind_blob(9, out.sig)}) {
      if (!b) return std::unexpected(b.error());
    }
    MARLUNE_TRY(st->run());
  }
  // Done in the same transaction as the entry. If it fails, append_signed does not commit and
  // append_signed_nested rolls back, so no entry is kept without its ref.
  if (client_ref) {
    auto st = cached("INSERT INTO client_refs(ref, seq) VALUES (?1, ?2)");
    if (!st) return std::unexpected(st.error());
    MARLUNE_TRY(st->bind_text(1, *client_ref));
    MARLUNE_TRY(st->bind_u64(2, seq));
    MARLUNE_TRY(st->run());
  }
  return out;
}

// Returns how many entries were checked, which is also the last seq, or an error for the first
// entry that fails. An empty journal gives 0 but still needs a genesis hash.
Result<std::uint64_t> verify_journal(const FiscalStore& store, std::span<const std::uint8_t> spki) {
  auto verifier = fiscal_core::sig::Verifier::create(spki);
  if (!verifier) return std::unexpected(verifier.error().message());
  auto genesis = store.genesis();
  if (!genesis) return std::unexpected(genesis.error());
  Hash prev = *genesis;
  std::uint64_t checked = 0;
  for (;;) {
    // Reads 1000 entries at a time, so a long journal is never held in memory as a whole.
    auto rows = store.entries_after(checked, 1000);
    if (!rows) return std::unexpected(rows.error());
    if (rows->empty()) return checked;
    for (const auto& r : *rows) {
      // Seqs must start at 1 without gaps. For rows 1, 2, 4 the third row meets checked = 2, so
      // entry 3 is reported missing.
      if (r.seq != checked + 1) return std::unexpected("journal entry " + std::to_string(checked + 1) + " is missing");
      if (r.prev_hash != prev) return std::unexpected("journal chain broken at entry " + std::to_string(r.seq));
      // The stored prev_hash has just been compared with the real previous hash, so this check
      // covers both the link and the payload.
      if (fiscal_core::chain::next_hash(r.prev_hash, std::string_view(r.payload)) != r.hash)
        return std::unexpected("journal entry " + std::to_string(r.seq) + " does not match its hash");
      // The signature covers only the hash, so it says something about the payload only because
      // the hash was recomputed first.
      if (!verifier->verify(r.hash, r.sig))
        return std::unexpected("journal entry " + std::to_string(r.seq) + ": signature does not verify");
      prev = r.hash;
      checked = r.seq;
    }
  }
}

}  // namespace marlune::journal::store
