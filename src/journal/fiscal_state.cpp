/*
 * Keeps one open journal store per business, along with the decoded signing keys, and answers
 * status and coupon queries from those stores. Store work goes through with_store, which holds
 * map_mutex_, gets the store from open_locked and runs the caller's function on it; an exception
 * there sets poisoned_, after which with_store and drop_store refuse. Keys take another path: the
 * secret is read from the secret store, then decoded() looks for its decoded form under
 * keys_mutex_. drop_store takes keys_mutex_ while holding map_mutex_, so code holding keys_mutex_
 * must not ask for map_mutex_.
 */
#include "journal/fiscal_state.hpp"

#include <charconv>
#include <system_error>

#include <fiscal_core/chain.hpp>

#include "base/bytes.hpp"

namespace marlune::journal {

namespace {

// The id becomes a directory name in db_path, so only ASCII letters, digits, '-' and '_' pass.
// Without '.' or a slash, an id such as "../x" cannot lead outside base_dir_.
bool valid_business_id(std::string_view id) {
  if (id.empty()) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A key stored as Base64 of its PKCS#8 DER.
Result<fiscal_core::sig::TillKey> decode_key(const std::string& secret) {
  auto der = marlune::base::base64_decode(secret);
  if (!der) return std::unexpected(der.error());
  auto key = fiscal_core::sig::TillKey::from_pkcs8_der(*der);
  // The parser's own error type is turned into Code::Keystore, so callers see an unusable stored
  // key as a keystore problem.
  if (!key) return std::unexpected(Error{Code::Keystore, key.error().message()});
  return std::move(*key);
}

}  // namespace

nlohmann::ordered_json FiscalStatus::to_json() const {
  nlohmann::ordered_json j;
  j["registered"] = registered;
  // A missing id or number is written as null, so the key itself is present in the output either
  // way.
  j["tillId"] = till_id ? nlohmann::ordered_json(*till_id) : nlohmann::ordered_json(nullptr);
  j["tillNumber"] = till_number ? nlohmann::ordered_json(*till_number) : nlohmann::ordered_json(nullptr);
  j["lastSeq"] = last_seq;
  j["ackedSeq"] = acked_seq;
  j["pending"] = pending;
  return j;
}

std::optional<std::uint64_t> parse_till_number(std::string_view text) {
  // std::from_chars accepts no leading '+', so one is removed here. "+42" gives 42, while "++42"
  // fails the digit check on the second sign and a lone "+" is empty by the next line.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one above the uint64 maximum, sets ec
  // and gives nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

FiscalState::FiscalState(std::filesystem::path base_dir, std::string app_version,
                         std::unique_ptr<marlune::secrets::SecretStore> secrets,
                         std::unique_ptr<atk::http::Transport> transport)
    : base_dir_(std::move(base_dir)),
      app_version_(std::move(app_version)),
      secrets_(std::move(secrets)),
      transport_(std::move(transport)) {}

Result<std::filesystem::path> FiscalState::db_path(std::string_view business_id) const {
  // The check comes before the join, so an unchecked id never becomes part of a path.
  if (!valid_business_id(business_id)) return std::unexpected(std::string(kInvalidBusinessId));
  return base_dir_ / std::string(business_id) / "fiscal.db";
}

// Takes map_mutex_, which is not recursive, so calling this from inside a with_store function
// would deadlock.
bool FiscalState::poisoned() const {
  std::lock_guard lock(map_mutex_);
  return poisoned_;
}

// Needs map_mutex_ held by the caller; with_store calls it from its catch blocks while its lock is
// still alive.
void FiscalState::poison(const char* what) {
  poisoned_ = true;
  spdlog::error("fiscal command ended abnormally while holding the journal lock: {}", what);
}

// Needs map_mutex_ held. The pointer refers to the element in stores_; it survives rehashing but
// not drop_store, so it must not be used after the lock is released.
Result<store::FiscalStore*> FiscalState::open_locked(std::string_view business_id) {
  auto it = stores_.find(std::string(business_id));
  if (it == stores_.end()) {
    auto path = db_path(business_id);
    if (!path) return std::unexpected(path.error());
    // Only a missing file means "not registered"; any other file-system
    // failure is reported, so an I/O fault never reads as an empty till.
    std::error_code ec;
    auto st = std::filesystem::status(*path, ec);
    // Tested before ec, because a missing file may set ec as well and would otherwise be reported
    // as a failure.
    if (st.type() == std::filesystem::file_type::not_found) return nullptr;
    if (ec) return std::unexpected(path->string() + ": " + ec.message());
    // Reached only when the file exists, so an unregistered business gets its answer without a
    // keystore read. A file without its key is an error, not "not registered".
    auto key = secrets_->get(marlune::secrets::account(marlune::secrets::kFiscalDbKeyPrefix, business_id));
    if (!key) return std::unexpected(key.error());
    if (!*key) return std::unexpected(kDbKeyMissing);
    auto opened = store::FiscalStore::open(*path, **key);
    if (!opened) return std::unexpected(opened.error());
    it = stores_.emplace(std::string(business_id), std::move(*opened)).first;
  }
  // Read on every call, also for a store that is already open. A store without a till id stays in
  // stores_ but answers nullptr until the id is there.
  auto till = it->second.meta("tillId");
  if (!till) return std::unexpected(till.error());
  if (!*till) return nullptr;
  return &it->second;
}

Result<void> FiscalState::drop_store(std::string_view business_id) {
  std::lock_guard lock(map_mutex_);
  if (poisoned_) return std::unexpected(std::string(kPoisoned));
  // Erasing a business that has no open store does nothing and still counts as success.
  stores_.erase(std::string(business_id));
  forget_keys(business_id);
  return {};
}

// A cached key counts only if the digest of the secret just read matches, so a replaced secret
// misses and is decoded again.
Result<fiscal_core::sig::TillKey> FiscalState::decoded(std::string_view business_id, const std::string& account,
                                                       const std::string& secret) const {
  const auto digest = fiscal_core::chain::sha256(secret);
  {
    // The lock covers the lookup only, not the decoding. Two threads may decode the same secret at
    // once; the later one just overwrites the entry.
    std::lock_guard lock(keys_mutex_);
    auto it = keys_.find(account);
    if (it != keys_.end() && it->second.secret_digest == digest) return it->second.key;
  }
  // Decoding computes the public point: done once per key, not per sale.
  auto key = decode_key(secret);
  // Failures are not cached, so the next call tries again.
  if (!key) return key;
  std::lock_guard lock(keys_mutex_);
  keys_.insert_or_assign(account, DecodedKey{std::string(business_id), digest, *key});
  return key;
}

void FiscalState::forget_keys(std::string_view business_id) const {
  std::lock_guard lock(keys_mutex_);
  // The map is keyed by account and one business can have both a till key and a client key, so
  // entries are matched by their business id.
  std::erase_if(keys_, [&](const auto& entry) { return entry.second.business_id == business_id; });
}

Result<fiscal_core::sig::TillKey> FiscalState::till_key(std::string_view business_id) const {
  const auto account = marlune::secrets::account(marlune::secrets::kTillKeyPrefix, business_id);
  auto secret = secrets_->get(account);
  if (!secret) return std::unexpected(secret.error());
  // Signing cannot go on without this key, so its absence is an error; atk_key treats the same
  // case as a normal empty answer.
  if (!*secret) return std::unexpected(kTillKeyMissing);
  return decoded(business_id, account, **secret);
}

Result<std::optional<fiscal_core::sig::TillKey>> FiscalState::atk_key(std::string_view business_id) const {
  const auto account = marlune::secrets::account(marlune::secrets::kAtkKeyPrefix, business_id);
  auto secret = secrets_->get(account);
  if (!secret) return std::unexpected(secret.error());
  if (!*secret) return std::optional<fiscal_core::sig::TillKey>{};
  auto key = decoded(business_id, account, **secret);
  if (!key) return std::unexpected(key.error());
  return std::optional<fiscal_core::sig::TillKey>{std::move(*key)};
}

// A missing id, a missing number and a number that does not parse all give kNotRegistered; read
// failures keep their own error.
Result<TillIdentity> FiscalState::till_identity(const store::FiscalStore& store) {
  auto id = store.meta("tillId");
  if (!id) return std::unexpected(id.error());
  if (!*id) return std::unexpected(kNotRegistered);
  auto number = store.meta("tillNumber");
  if (!number) return std::unexpected(number.error());
  if (!*number) return std::unexpected(kNotRegistered);
  auto parsed = parse_till_number(**number);
  if (!parsed) return std::unexpected(kNotRegistered);
  return TillIdentity{std::move(**id), *parsed};
}

// The values are read in one with_store call, so no other with_store work can run between them.
// With head 12 and acknowledged 9, pending is 3; with head 5 and acknowledged 7 it is 0 instead of
// wrapping around.
Result<FiscalStatus> FiscalState::status(std::string_view business_id) {
  auto r = with_store(business_id, [](store::FiscalStore& store) -> Result<FiscalStatus> {
    auto who = till_identity(store);
    if (!who) return std::unexpected(who.error());
    auto head = store.head();
    if (!head) return std::unexpected(head.error());
    auto acked = store.acked_seq();
    if (!acked) return std::unexpected(acked.error());
    FiscalStatus s;
    s.registered = true;
    s.till_id = who->till_id;
    s.till_number = who->till_number;
    s.last_seq = head->seq;
    s.acked_seq = *acked;
    // An acknowledgement beyond the local head cannot be pending work.
    s.pending = s.last_seq > s.acked_seq ? s.last_seq - s.acked_seq : 0;
    return s;
  });
  if (!r) return std::unexpected(r.error());
  // No store gives the default status: not registered, with zero counters.
  if (!*r) return FiscalStatus{};
  return std::move(**r);
}

Result<std::optional<AtkReceipt>> FiscalState::atk_coupon(std::string_view business_id, std::uint64_t seq) {
  auto r = with_store(business_id, [seq](store::FiscalStore& store) { return stored_coupon(store, seq); });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::optional<AtkReceipt>{};
  return std::move(**r);
}

Result<std::unique_ptr<FiscalState>> init_state(const std::filesystem::path& data_dir, std::string app_version) {
  return init_state(data_dir, std::move(app_version), std::make_unique<marlune::secrets::OsKeystore>());
}

Result<std::unique_ptr<FiscalState>> init_state(const std::filesystem::path& data_dir, std::string app_version,
                                                std::unique_ptr<marlune::secrets::SecretStore> secrets) {
  // An empty folder would make the journal path relative, so journals would land under whatever
  // the working directory is.
  if (data_dir.empty()) return std::unexpected(std::string("the application's data folder is unknown"));
  auto transport = atk::http::HttpTransport::create();
  if (!transport) return std::unexpected(transport.error());
  return std::make_unique<FiscalState>(data_dir / "marlune_sales" / "fiscal", std::move(app_version),
                                       std::move(secrets), std::move(*transport));
}

}  // namespace marlune::journal
