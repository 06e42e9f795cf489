// One way to journal a document (a sale's ticket, a refund's credit note).
//
// Under the business's store and one write transaction: the replay of a
// client reference already journaled, the tax-authority gate of an onboarded
// till, the append. After the transaction has ended, the coupon.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "atk/coupon.hpp"
#include "journal/coupon_record.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/store.hpp"

namespace marlune::journal {

inline const Error kAtkKeyMissing{Code::Keystore, "ATK key missing"};

// The journaled entry a client reference names, when it is of `kind`; an
// entry of another kind is a validation error, none when the reference is new.
struct ReplayedEntry {
  store::JournalRow row;
  nlohmann::json payload;
};
Result<std::optional<ReplayedEntry>> replay(const store::FiscalStore& store, std::string_view client_ref,
                                            std::string_view kind);

// Journals one document. `Doc` has `seq` and `atk`; the document brings
//   from_replay(const ReplayedEntry&) -> expected<Doc>: the answer of a replay,
//   gate() -> expected<void>: its own checks when the till is onboarded,
//   append(FiscalStore&, const TillKey&, const TillIdentity&) -> expected<Doc>:
//     its checks and the append, inside the open write transaction.
// `kind` is the journal's document kind ("SALE", "REFUND"); `cancel` makes the
// coupon report a cancellation.
template <class Doc, class FromReplay, class Gate, class Append>
Result<Doc> commit_document(FiscalState& state, std::string_view admin_id, std::string_view kind,
                            std::string_view client_ref, bool cancel, FromReplay&& from_replay, Gate&& gate,
                            Append&& append) {
  auto till_key = state.till_key(admin_id);
  if (!till_key) return std::unexpected(till_key.error());
  auto atk_key = state.atk_key(admin_id);
  if (!atk_key) return std::unexpected(atk_key.error());

  auto r = state.with_store(admin_id, [&](store::FiscalStore& store) -> Result<Doc> {
    auto who = FiscalState::till_identity(store);
    if (!who) return std::unexpected(who.error());
    // The replay look-up runs once, under the write lock, so a second
    // process committing the same reference finds the first one's entry.
    auto journaled = [&]() -> Result<Doc> {
      auto tx = store.begin_write();
      if (!tx) return std::unexpected(tx.error());
      // A document already journaled is answered before the
      // tax-authority checks: a retry must never look like a failure.
      auto again = replay(store, client_ref, kind);
      if (!again) return std::unexpected(again.error());
      if (*again) return from_replay(**again);
      // An onboarded till without its client key would leave the
      // document unreported (and a later catch-up would turn a
      // cancellation into a return).
      auto config = load_config(store);
      if (!config) return std::unexpected(config.error());
      if (*config) {
        if (!*atk_key) return std::unexpected(kAtkKeyMissing);
        MARLUNE_TRY(gate());
      }
      auto fresh = append(store, *till_key, *who);
      if (!fresh) return fresh;
      MARLUNE_TRY(tx->commit());
      return fresh;
    };
    // The transaction has ended here, before the coupon is written.
    auto committed = journaled();
    if (!committed) return std::unexpected(committed.error());
    committed->atk = record_after_commit(store, *atk_key, committed->seq, cancel);
    return std::move(*committed);
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  return std::move(**r);
}

}  // namespace marlune::journal
