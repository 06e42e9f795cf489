/*
 * Hands signed journal entries to an uploader in batches and takes the server's signed checkpoints
 * back. Both directions meet in the acknowledged sequence number kept in the store:
 * fiscal_outbox_next reads on from it without changing it, and fiscal_apply_checkpoint sets it
 * once a checkpoint has passed its checks. Until then a repeated request starts from the same
 * place. Both run inside with_store, whose empty answer becomes kNotRegistered.
 */
#include "journal/outbox.hpp"

#include <algorithm>
#include <cstdint>

#include "base/bytes.hpp"

namespace marlune::journal {

using nlohmann::json;

nlohmann::ordered_json OutboxEntry::to_json() const {
  nlohmann::ordered_json j;
  j["seq"] = seq;
  // The payload goes in as a JSON string, not as a nested object, so the receiver gets back the
  // stored text itself and not a re-serialised form of it.
  j["payload"] = payload;
  j["prevHash"] = prev_hash;
  j["hash"] = hash;
  j["sig"] = sig;
  return j;
}

nlohmann::ordered_json Outbox::to_json() const {
  nlohmann::ordered_json j;
  j["tillId"] = till_id;
  j["entries"] = nlohmann::ordered_json::array();
  for (const auto& e : entries) j["entries"].push_back(e.to_json());
  return j;
}

Result<Outbox> fiscal_outbox_next(FiscalState& state, std::string_view admin_id, std::uint32_t limit) {
  auto r = state.with_store(admin_id, [limit](store::FiscalStore& store) -> Result<Outbox> {
    auto who = FiscalState::till_identity(store);
    if (!who) return std::unexpected(who.error());
    auto acked = store.acked_seq();
    if (!acked) return std::unexpected(acked.error());
    const std::uint32_t batch = std::clamp<std::uint32_t>(limit, 1, kOutboxMaxBatch);
    auto rows = store.entries_after(*acked, batch);
    if (!rows) return std::unexpected(rows.error());
    Outbox out;
    out.till_id = std::move(who->till_id);
    for (auto& row : *rows)
      out.entries.push_back({row.seq, std::move(row.payload), marlune::base::to_hex(row.prev_hash),
                             marlune::base::to_hex(row.hash), marlune::base::to_hex(row.sig)});
    return out;
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  return std::move(**r);
}

Result<std::uint64_t> fiscal_apply_checkpoint(FiscalState& state, std::string_view admin_id,
                                              std::string_view checkpoint, std::string_view checkpoint_sig) {
  auto r = state.with_store(admin_id, [&](store::FiscalStore& store) -> Result<std::uint64_t> {
    auto pinned = store.meta("serverSpki");
    if (!pinned) return std::unexpected(pinned.error());
    if (!*pinned) return std::unexpected(std::string("no pinned server key"));
    auto spki = marlune::base::base64_decode(**pinned);
    if (!spki) return std::unexpected(spki.error());
    auto sig = marlune::base::base64_decode(checkpoint_sig);
    if (!sig) return std::unexpected(std::string("invalid checkpoint signature"));
    // The signature covers the checkpoint's raw bytes, so it is checked on the text as received
    // and before parsing; parsing and writing it again could change spacing or key order and break
    // the match.
    std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(checkpoint.data()), checkpoint.size());
    if (!fiscal_core::sig::verify_message(*spki, message, *sig))
      return std::unexpected(std::string("checkpoint signature does not verify"));
    json cp;
    try {
      cp = json::parse(checkpoint);
    } catch (const json::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
    auto who = FiscalState::till_identity(store);
    if (!who) return std::unexpected(who.error());
    // Answers null for a missing key and also for a checkpoint that isn't an object, so a text
    // like [] ends as a refusal and not as an exception.
    auto field = [&](const char* key) -> const json* {
      if (!cp.is_object()) return nullptr;
      auto it = cp.find(key);
      return it == cp.end() ? nullptr : &*it;
    };
    const json* tid = field("tid");
    if (!tid || !tid->is_string() || tid->get_ref<const std::string&>() != who->till_id)
      return std::unexpected(std::string("checkpoint is for another till"));
    const json* seq = field("seq");
    // The parser marks non-negative integers as unsigned, so -1, 3.0 and "3" are refused here.
    if (!seq || !seq->is_number_unsigned()) return std::unexpected(std::string("checkpoint has no seq"));
    // No journal row can carry a number above the signed 64-bit range.
    const std::uint64_t wanted = seq->get<std::uint64_t>();
    if (wanted > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(std::string("checkpoint for an entry this till doesn't have"));
    auto entry = store.entry(wanted);
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return std::unexpected(std::string("checkpoint for an entry this till doesn't have"));
    const json* h = field("h");
    // Matching the hash as well as the number shows that both sides hold the same entry; the
    // number alone would also acknowledge a journal that had diverged.
    if (!h || !h->is_string() || h->get_ref<const std::string&>() != marlune::base::to_hex((*entry)->hash))
      return std::unexpected(Error{Code::ChainMismatch, "server head differs from the local journal"});
    MARLUNE_TRY(store.set_acked_seq((*entry)->seq));
    // Answers the value read back from the store, not the number in the checkpoint.
    return store.acked_seq();
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  return **r;
}

}  // namespace marlune::journal
