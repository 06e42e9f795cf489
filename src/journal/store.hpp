// A business's encrypted fiscal database: the append-only, hash-chained
// journal, its settings tables and the upload state. FiscalStore is the only
// writer of the journal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <fiscal_core/sig.hpp>

#include "base/error.hpp"
#include "journal/atk_tables.hpp"
#include "sqlite/statement.hpp"

namespace marlune::journal::store {

namespace sql = marlune::sqlite;

using Hash = fiscal_core::sig::Hash;            // 32 bytes
using Signature = fiscal_core::sig::Signature;  // 64 bytes, r then s

inline constexpr std::string_view kNoGenesis = "fiscal.db has no genesis";
inline constexpr std::string_view kCorruptHash = "corrupt hash in journal";
inline constexpr std::string_view kCorruptSignature = "corrupt signature in journal";

// The version of the journal format's core, written as `sw.core`.
inline constexpr std::string_view kCoreVersion = "1.0.0";

struct JournalRow {
  std::uint64_t seq = 0;
  std::string payload;  // canonical JSON, as stored
  Hash prev_hash{};
  Hash hash{};
  Signature sig{};
  bool operator==(const JournalRow&) const = default;
};

// The chain's end: the last entry's (seq, hash), or (0, genesis).
struct Head {
  std::uint64_t seq = 0;
  Hash hash{};
  bool operator==(const Head&) const = default;
};

// A 32-byte string as a hash, else "corrupt hash in journal".
Result<Hash> to_hash(std::span<const std::uint8_t> bytes);

// Builds the whole payload (envelope and body) of an entry inside the append's
// transaction, once the entry's sequence number, document number and time are
// known: (seq, doc_no, ts).
using PayloadBuilder = std::function<nlohmann::json(std::uint64_t seq, std::uint64_t doc_no, const std::string& ts)>;

// The keys every stored payload carries: v, k, tid, tno, seq, dt, dn, ts, sw
// and, on every kind but "INIT", bd.
struct Envelope {
  std::string_view kind;      // "SALE", "REFUND", "DUPLICATE", "INIT"
  std::string_view doc_type;  // "TICKET", "AVOIR", "DUPLICATA", "INIT"
  std::string_view till_id;
  std::uint64_t till_no = 0;
  std::uint64_t seq = 0;
  std::uint64_t doc_no = 0;
  std::string_view ts;
  std::optional<std::string_view> business_date;  // absent on "INIT"
  std::string_view app_version;
};
// The envelope as a JSON object; callers add their kind's own keys to it.
nlohmann::json envelope(const Envelope& e);

class WriteTransaction;
class FiscalStore {
 public:
  // Creates missing folders, opens (or creates) the encrypted file with the
  // key, sets WAL and a 5000 ms busy time-out and runs the schema batch.
  static Result<FiscalStore> open(const std::filesystem::path& path, std::string_view key);
  // The indexes the reads rely on, created at every open when missing; the
  // tables, triggers and payloads are untouched, so any file stays readable.
  static const char* const kIndexes;

  FiscalStore(FiscalStore&& other) noexcept;
  FiscalStore& operator=(FiscalStore&& other) noexcept;
  FiscalStore(const FiscalStore&) = delete;
  FiscalStore& operator=(const FiscalStore&) = delete;
  ~FiscalStore();

  // Settings.
  Result<std::optional<std::string>> meta(std::string_view key) const;
  Result<void> set_meta(std::string_view key, std::string_view value);
  // A plain insert: a second genesis fails with the engine's uniqueness message.
  Result<void> set_genesis(const Hash& hash);
  // The stored genesis, else "fiscal.db has no genesis".
  Result<Hash> genesis() const;

  // Journal reads. Sequence numbers above 2^63 - 1 cannot exist in the
  // database; where they are not clamped they are refused with an error.
  Result<Head> head() const;
  Result<std::optional<JournalRow>> entry(std::uint64_t seq) const;
  Result<std::vector<JournalRow>> entries_after(std::uint64_t after, std::uint32_t limit) const;
  // Newest first; `before` is clamped to 2^63 - 1 so the largest value starts
  // from the newest sale.
  Result<std::vector<std::pair<std::uint64_t, std::string>>> sales_before(std::uint64_t before,
                                                                          std::uint32_t limit) const;
  // Payloads of `doc_type` whose `ref.seq` is `seq`, in journal order.
  Result<std::vector<std::string>> payloads_referencing(std::string_view doc_type, std::uint64_t seq) const;
  // How many `doc_type` entries refer to each seq in [from, to], by their
  // `ref.seq`: (seq, count) pairs for the seqs that have any, ascending.
  Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> count_referencing(std::string_view doc_type,
                                                                                 std::uint64_t from,
                                                                                 std::uint64_t to) const;
  // Sale and refund payloads with ts >= from (time texts compare as text).
  Result<std::vector<std::string>> sales_and_refunds_since(std::string_view from) const;
  Result<std::optional<std::uint64_t>> seq_for_client_ref(std::string_view client_ref) const;

  // Upload state; the acknowledged sequence number never goes down.
  Result<std::uint64_t> acked_seq() const;
  Result<void> set_acked_seq(std::uint64_t seq);

  // Appends one signed, chained entry (and its client reference, when given)
  // in one immediate transaction of its own; on any failure nothing of it
  // remains. Refused while a transaction is open on the connection, so a
  // forgotten one can never hold a committed sale back.
  Result<JournalRow> append_signed(const fiscal_core::sig::TillKey& key, std::string_view kind,
                                   std::string_view doc_type, std::optional<std::string_view> client_ref,
                                   std::string ts, const PayloadBuilder& build);
  // The same append inside the caller's open write transaction (a savepoint,
  // undone on its own on failure); it is durable only when the caller commits.
  Result<JournalRow> append_signed_nested(const fiscal_core::sig::TillKey& key, std::string_view kind,
                                          std::string_view doc_type, std::optional<std::string_view> client_ref,
                                          std::string ts, const PayloadBuilder& build);

  // BEGIN IMMEDIATE: the database's write lock, held until the transaction
  // commits or is dropped (which rolls it back).
  Result<WriteTransaction> begin_write();

  // Tax-authority tables (coupon outbox and event log). Single statements,
  // no transaction of their own: callers hold the store-map lock, and coupon
  // numbering relies on it from atk_next_numbers to atk_insert.
  Result<std::pair<std::uint64_t, std::uint64_t>> atk_counts() const;  // (pending, rejected)
  Result<void> atk_insert(const coupons::CouponRow& row);
  Result<std::vector<coupons::LogRow>> atk_log_rows(std::uint32_t limit) const;
  Result<std::uint64_t> atk_drop_open();
  Result<void> atk_mark_sent(std::uint64_t coupon_id, std::optional<std::string_view> transaction_id,
                             std::string_view sent_ts);
  Result<std::optional<std::string>> atk_last_error() const;
  Result<void> atk_mark_failed(std::uint64_t coupon_id, std::string_view error);
  // (next coupon number n, next daily number of `business_date`)
  Result<std::pair<std::uint64_t, std::uint64_t>> atk_next_numbers(std::string_view business_date) const;
  Result<std::optional<coupons::CouponRow>> atk_next_pending(std::string_view env) const;
  Result<void> atk_mark_rejected(std::uint64_t coupon_id, std::string_view error);
  Result<std::uint64_t> atk_requeue_rejected();
  // `coupon` (may be null) gives coupon_id and total; an empty detail is NULL.
  Result<void> atk_log(std::string_view ts, std::string_view event, const coupons::CouponRow* coupon,
                       std::string_view detail);
  Result<std::optional<coupons::CouponRow>> atk_one(coupons::Column column, std::uint64_t value) const;
  // Newest coupon number first; open_only keeps PENDING and REJECTED rows.
  Result<std::vector<coupons::CouponRow>> atk_list(std::uint32_t limit, bool open_only) const;

  // One result row of (seq, payload, prev_hash, hash, sig) as a JournalRow.
  static Result<JournalRow> row(sqlite3_stmt* stmt);

  // The connection, for further accessors of this database's tables (the
  // tax-authority tables) that run on the same connection; see sql:: below.
  sqlite3* handle() const noexcept { return db_; }

  // A statement of this connection, prepared once and kept until the store
  // closes; `sql` must be a constant text. While one handle of a text is in
  // use, a second request of the same text gets a statement of its own.
  Result<sql::Statement> cached(const char* sql) const;
  // Runs a constant statement without rows through the cache.
  Result<void> run(const char* sql) const;

 private:
  struct Cache;
  explicit FiscalStore(sqlite3* db);
  Result<JournalRow> append_in_transaction(const fiscal_core::sig::TillKey& key, std::string_view kind,
                                           std::string_view doc_type, std::optional<std::string_view> client_ref,
                                           std::string ts, const PayloadBuilder& build);
  void close() noexcept;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

// An open BEGIN IMMEDIATE transaction of a store: commit() ends it, dropping
// it rolls it back.
class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction();
  Result<void> commit();

 private:
  friend class FiscalStore;
  explicit WriteTransaction(FiscalStore& store) : store_(&store) {}
  FiscalStore* store_;
};

// Checks the whole journal from the genesis on: every entry's prev_hash is
// the previous hash, its hash is recomputed from prev_hash and payload, and
// its signature verifies under the till's public key (SubjectPublicKeyInfo
// DER). Answers the number of entries checked, or the first fault found.
Result<std::uint64_t> verify_journal(const FiscalStore& store, std::span<const std::uint8_t> spki);

}  // namespace marlune::journal::store
