/*
 * Registers a till in two steps, with the cloud back end answering in between. Preparing makes a
 * key pair and an installation id, or reloads those of an earlier try, and returns the public key
 * with a signed proof that the private key is held. Completing checks the signed answer against
 * that same pending record, then writes the settings, genesis and INIT entry of the journal. The
 * secret store links the two steps: the pending record must exist before completion and is removed
 * only after the journal commit, so a completion that fails earlier can be tried again.
 */
#include "journal/registration.hpp"

#include <array>

#include <fmt/format.h>

#include <fiscal_core/canon.hpp>
#include <fiscal_core/chain.hpp>

#include "base/bytes.hpp"
#include "base/time_text.hpp"

namespace marlune::journal::registration {

using fiscal_core::sig::TillKey;
using nlohmann::json;

// The two key names are shared with read_pending and with records already in secret stores, so a
// rename here would make a waiting registration unreadable.
std::string PendingKey::to_text() const {
  nlohmann::ordered_json j;
  j["installId"] = install_id;
  j["pkcs8"] = pkcs8;
  return j.dump();
}

Result<PendingKey> read_pending(std::string_view text) {
  auto v = marlune::base::parse_unique(text);
  if (!v) return std::unexpected(v.error());
  auto f = marlune::base::Fields::of(*v, "struct PendingKey");
  if (!f) return std::unexpected(f.error());
  PendingKey p;
  f->required("installId", p.install_id, marlune::base::read_text);
  f->required("pkcs8", p.pkcs8, marlune::base::read_text);
  // The results of the two reads above are not looked at; finish is the call whose failure reaches
  // the caller, so it has to run before p is returned.
  MARLUNE_TRY(f->finish());
  return p;
}

nlohmann::ordered_json PreparedRegistration::to_json() const {
  nlohmann::ordered_json j;
  j["installId"] = install_id;
  j["spki"] = spki;
  j["pop"] = pop;
  return j;
}

Result<ServerKey> read_server_key(const json& v) {
  auto f = marlune::base::Fields::of(v, "struct ServerKey");
  if (!f) return std::unexpected(f.error());
  ServerKey k;
  f->required("kid", k.kid, marlune::base::read_text);
  f->required("spki", k.spki, marlune::base::read_text);
  MARLUNE_TRY(f->finish());
  return k;
}

namespace {

// Keeps the text form next to the decoded key, because completion stores the same pkcs8 text as
// the till key and compares the install id with the answer.
struct Pending {
  PendingKey record;
  TillKey key;
};

// Goes from JSON to Base64 to DER to key and stops at the first step that fails. Both registration
// steps read the pending record through it, so a damaged record is reported instead of being
// replaced by a new key.
Result<Pending> decode_pending(const std::string& text) {
  auto record = read_pending(text);
  if (!record) return std::unexpected(record.error());
  auto der = marlune::base::base64_decode(record->pkcs8);
  if (!der) return std::unexpected(der.error());
  auto key = TillKey::from_pkcs8_der(*der);
  if (!key) return std::unexpected(key.error().message());
  return Pending{std::move(*record), std::move(*key)};
}

std::string new_install_id() {
  std::array<std::uint8_t, 16> b{};
  marlune::base::random_bytes(b);
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, the version and
  // variant marks of a random UUID. For example, 0xff turns into 0x4f in byte 6 and 0xbf in byte
  // 8; the other 122 bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = marlune::base::to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// Both steps take the account name from here, since completion can find the record only under the
// name that preparation used.
std::string pending_account(std::string_view admin_id) {
  return marlune::secrets::account(marlune::secrets::kTillKeyPendingPrefix, admin_id);
}

}  // namespace

}  // namespace marlune::journal::registration

namespace marlune::journal {

using namespace journal::registration;
using nlohmann::json;

Result<PreparedRegistration> fiscal_prepare_registration(FiscalState& state, std::string_view admin_id) {
  // Just the error matters here, the path is not used. An admin id without a usable path stops
  // before a secret is read or written.
  MARLUNE_TRY(state.db_path(admin_id));
  auto& secrets = state.secrets();
  auto stored = secrets.get(pending_account(admin_id));
  if (!stored) return std::unexpected(stored.error());
  std::string text;
  // An outer error means the look-up failed, an empty inner value that no record is waiting.
  // Mixing the two up would replace a key whose public half may already be with the back end.
  if (*stored) {
    text = std::move(**stored);
  } else {
    auto key = fiscal_core::sig::TillKey::generate();
    auto der = key.to_pkcs8_der();
    if (!der) return std::unexpected(der.error().message());
    PendingKey record{new_install_id(), marlune::base::base64_encode(*der)};
    text = record.to_text();
    // The record is saved before the public key leaves this function, so a failed save gives an
    // error and not a public key whose private half is lost.
    MARLUNE_TRY(secrets.set(pending_account(admin_id), text));
  }
  auto pending = decode_pending(text);
  if (!pending) return std::unexpected(pending.error());

  PreparedRegistration out;
  out.install_id = pending->record.install_id;
  out.spki = marlune::base::base64_encode(pending->key.spki_der());
  json proof = {{"installId", out.install_id}, {"purpose", kPurpose}, {"spki", out.spki}};
  auto canonical = fiscal_core::canon::canonicalize(proof);
  if (!canonical) return std::unexpected(canonical.error().message());
  // The signature covers the SHA-256 of the canonical bytes, so a checker has to rebuild the same
  // canonical text from the three proof fields.
  auto digest = fiscal_core::chain::sha256(*canonical);
  auto sig = pending->key.sign_hash(digest);
  out.pop = marlune::base::base64_encode(sig);
  return out;
}

Result<FiscalStatus> fiscal_complete_registration(FiscalState& state, std::string_view admin_id,
                                                  std::string_view registration, std::string_view reg_sig,
                                                  const ServerKey& server_key) {
  auto path = state.db_path(admin_id);
  if (!path) return std::unexpected(path.error());
  MARLUNE_TRY(state.drop_store(admin_id));

  auto& secrets = state.secrets();
  auto stored = secrets.get(pending_account(admin_id));
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string("no pending registration; prepare first"));
  auto pending = decode_pending(**stored);
  if (!pending) return std::unexpected(pending.error());
  const auto spki = pending->key.spki_der();

  // The server key arrives with the answer the front end relays from the
  // back end it signed in to; it is pinned here and from then on checks
  // every checkpoint of this till.
  auto server_spki = marlune::base::base64_decode(server_key.spki);
  if (!server_spki) return std::unexpected(std::string("invalid server key"));
  auto sig = marlune::base::base64_decode(reg_sig);
  if (!sig) return std::unexpected(std::string("invalid registration signature"));
  std::span<const std::uint8_t> message(reinterpret_cast<const std::uint8_t*>(registration.data()),
                                        registration.size());
  // Checked over the text exactly as received and before parsing, so no field below is read unless
  // the signature verifies with server_key.
  if (!fiscal_core::sig::verify_message(*server_spki, message, *sig))
    return std::unexpected(std::string("registration signature does not verify"));
  // The signature covers the text, but the INIT entry stores the parsed value. Requiring canonical
  // form ties the two together: canonicalising the value gives back the signed bytes.
  if (!fiscal_core::canon::is_canonical(registration))
    return std::unexpected(std::string("registration is not canonical"));
  json answer;
  try {
    answer = json::parse(registration);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }

  // Returns a pointer into answer, so answer must stay unchanged while the pointers are in use.
  // Signed JSON that is not an object, such as an array, makes the look-up return null and ends as
  // "registration has no tillId".
  auto field = [&](const char* key) -> const json* {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
  };
  auto absent = [](const char* key) { return std::unexpected(fmt::format("registration has no {}", key)); };

  const json* till_id = field("tillId");
  if (!till_id) return absent("tillId");
  if (!till_id->is_string()) return std::unexpected(std::string("tillId"));
  const json* till_number = field("tillNumber");
  if (!till_number) return absent("tillNumber");
  // The parser marks only non-negative integers as unsigned, so -1, 1.5 and "7" are refused before
  // the number is converted.
  if (!till_number->is_number_unsigned()) return std::unexpected(std::string("tillNumber"));
  const json* admin = field("adminID");
  if (!admin) return absent("adminID");
  if (!admin->is_string() || admin->get_ref<const std::string&>() != admin_id)
    return std::unexpected(std::string("registration belongs to another business"));
  const json* install = field("installId");
  if (!install) return absent("installId");
  if (!install->is_string() || install->get_ref<const std::string&>() != pending->record.install_id)
    return std::unexpected(std::string("registration is for another installation"));
  const json* spki_sha = field("spkiSha256");
  if (!spki_sha) return absent("spkiSha256");
  if (!spki_sha->is_string() ||
      spki_sha->get_ref<const std::string&>() != marlune::base::to_hex(fiscal_core::chain::sha256(spki)))
    return std::unexpected(std::string("registration is for another key"));
  const json* genesis_hex = field("genesis");
  if (!genesis_hex) return absent("genesis");
  const std::string tid = till_id->get<std::string>();
  // Recomputed from the till id and this device's public key; the value in the answer is used only
  // for comparison, so both sides must derive the same start of the chain.
  const auto genesis = fiscal_core::chain::genesis(tid, spki);
  if (!genesis_hex->is_string() || genesis_hex->get_ref<const std::string&>() != marlune::base::to_hex(genesis))
    return std::unexpected(std::string("registration genesis mismatch"));
  const std::uint64_t tno = till_number->get<std::uint64_t>();

  auto db_key_account = marlune::secrets::account(marlune::secrets::kFiscalDbKeyPrefix, admin_id);
  auto db_key = secrets.get(db_key_account);
  if (!db_key) return std::unexpected(db_key.error());
  std::string passphrase;
  if (*db_key) {
    passphrase = std::move(**db_key);
  } else {
    passphrase = marlune::base::random_hex();
    // Saved before the store is opened with it, because a journal created first could be left with
    // a passphrase that was not kept.
    MARLUNE_TRY(secrets.set(db_key_account, passphrase));
  }

  {
    auto store = store::FiscalStore::open(*path, passphrase);
    if (!store) return std::unexpected(store.error());
    auto current = store->meta("tillId");
    if (!current) return std::unexpected(current.error());
    // A stored tillId marks the journal as registered. With the same till id nothing is written
    // and the status is returned; a repeat can get here when the pending record could not be
    // removed after an earlier commit.
    if (*current) {
      if (**current != tid) return std::unexpected(std::string("this device is already registered as another till"));
    } else {
      // The till key is kept before the journal is written: if the
      // journal write then fails, nothing refers to the key and a retry
      // stores it again; the other way round a registered journal could
      // be left without its key, which a retry (finding tillId) would
      // never repair.
      auto till_key_account = marlune::secrets::account(marlune::secrets::kTillKeyPrefix, admin_id);
      if (auto ok = secrets.set(till_key_account, pending->record.pkcs8); !ok) return std::unexpected(ok.error());

      // Settings, genesis and the first entry are written together or
      // not at all, so a failed completion can simply be repeated.
      sqlite3* db = store->handle();
      MARLUNE_TRY(store::sql::exec(db, "BEGIN IMMEDIATE"));
      // MARLUNE_TRY inside this lambda returns from the lambda only, so an error from a step in
      // it, COMMIT included, arrives at the ROLLBACK below.
      auto write = [&]() -> Result<void> {
        const std::pair<const char*, std::string> meta[] = {
            {"tillId", tid},
            {"tillNumber", std::to_string(tno)},
            {"adminID", std::string(admin_id)},
            {"installId", pending->record.install_id},
            {"registration", std::string(registration)},
            {"regSig", std::string(reg_sig)},
            {"serverKid", server_key.kid},
            {"serverSpki", server_key.spki},
        };
        for (const auto& [k, v] : meta) MARLUNE_TRY(store->set_meta(k, v));
        MARLUNE_TRY(store->set_genesis(genesis));
        const std::string reg_sig_text(reg_sig);
        auto appended =
            store->append_signed_nested(pending->key, "INIT", "INIT", std::nullopt, marlune::base::utc_now(),
                                        [&](std::uint64_t seq, std::uint64_t doc_no, const std::string& ts) {
                                          // The sequence number, document number and time are
                                          // handed in by the append, so the payload can be built
                                          // only inside this callback.
                                          json payload = store::envelope({.kind = "INIT",
                                                                          .doc_type = "INIT",
                                                                          .till_id = tid,
                                                                          .till_no = tno,
                                                                          .seq = seq,
                                                                          .doc_no = doc_no,
                                                                          .ts = ts,
                                                                          .business_date = std::nullopt,
                                                                          .app_version = state.app_version()});
                                          payload["reg"] = answer;
                                          payload["regSig"] = reg_sig_text;
                                          return payload;
                                        });
        if (!appended) return std::unexpected(appended.error());
        return store::sql::exec(db, "COMMIT");
      };
      if (auto ok = write(); !ok) {
        // The rollback's own result is dropped, so the caller sees the error that caused it.
        store::sql::exec(db, "ROLLBACK");
        return std::unexpected(ok.error());
      }
      // Until the commit has succeeded a retry still needs this record.
      MARLUNE_TRY(secrets.remove(pending_account(admin_id)));
    }
  }
  return state.status(admin_id);
}

}  // namespace marlune::journal
