/*
 * Links a registered till to the authority's service in a fixed order: local checks first, then
 * two HTTP requests, then the swap of the client key, and last one database transaction. The
 * answer to the first request supplies the business name and verification code that the second one
 * needs. The client key waits under a pending account until everything is written, so an attempt
 * that breaks off can be repeated with the same key. Failures come back as error values, and the
 * till's earlier settings and key stay in use until the new certificate has been matched to the
 * key.
 */
#include "journal/atk_onboard.hpp"

#include <fmt/format.h>

#include "atk/answer.hpp"
#include "atk/coupon.hpp"
#include "atk/csr.hpp"
#include "journal/coupon_record.hpp"
#include "secrets/secret_store.hpp"
#include "journal/fiscal_state.hpp"
#include "journal/store.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"

namespace marlune::journal {

using nlohmann::json;

// The single reads are not checked one by one; a missing key or a value of the wrong kind surfaces
// at finish(), so `in` may be used only after that call has succeeded. The coupon settings sit
// beside the identity in the same flat object and are read into the nested `settings`.
Result<OnboardInput> read_onboard_input(const json& v) {
  auto f = marlune::base::Fields::of(v, "struct OnboardInput");
  if (!f) return std::unexpected(f.error());
  const auto u64 = [](const json& x) { return marlune::base::read_u64(x); };
  OnboardInput in;
  f->required("env", in.env, marlune::base::read_text);
  f->required("businessId", in.business_id, u64);
  f->required("branchId", in.branch_id, u64);
  f->required("posId", in.pos_id, u64);
  f->required("applicationId", in.application_id, u64);
  f->required("fiscalizationNo", in.fiscalization_no, marlune::base::read_text);
  f->required("location", in.settings.location, marlune::base::read_text);
  f->optional("zeroGroup", in.settings.zero_group, marlune::base::read_text);
  f->optional("unit", in.settings.unit, marlune::base::read_text);
  f->optional("itemType", in.settings.item_type, marlune::base::read_text);
  MARLUNE_TRY(f->finish());
  return in;
}

// nlohmann::json keeps object keys in a sorted map, so both bodies serialise
// with their keys in sorted order.
json verify_body(const OnboardInput& input) {
  // The number is trimmed here because atk_onboard only tests the trimmed form for emptiness and
  // passes the input on unchanged.
  return json{{"application_id", input.application_id},
              {"branch_id", input.branch_id},
              {"fiscalization_no", std::string(marlune::base::trim(input.fiscalization_no))},
              {"pos_id", input.pos_id}};
}

json sign_body(const OnboardInput& input, std::string_view business_name, std::string_view csr_pem,
               const json& verification_code) {
  json body{
      {"application_id", input.application_id},      {"branch_id", input.branch_id}, {"business_id", input.business_id},
      {"business_name", std::string(business_name)}, {"csr", std::string(csr_pem)},  {"pos_id", input.pos_id},
      {"verification_code", verification_code}};
  // The code goes back exactly as the service gave it. The extra numeric key appears only when the
  // code's text parses as an unsigned number; otherwise it is left out rather than sent as null.
  if (auto text = atk::number_text(verification_code))
    if (auto number = parse_unsigned(*text)) body["verification_no"] = *number;
  return body;
}

namespace {

// member() returns references, so an absent key needs a null value that outlives the call.
const json kNull;

// The answer body as JSON; a body that is not JSON counts as null.
json parse_body(const std::string& body) {
  // With the last argument false the parser reports bad input as a discarded value instead of
  // throwing, which would break the error-value style used here.
  auto j = json::parse(body, nullptr, false);
  return j.is_discarded() ? json() : j;
}

// The result refers into `j`, so `j` must outlive it; passing a temporary would leave a dangling
// reference. An absent key, or a `j` that is not an object, gives null, so callers test only the
// type of the value.
const json& member(const json& j, std::string_view key) {
  if (!j.is_object()) return kNull;
  auto it = j.find(key);
  return it == j.end() ? kNull : *it;
}

std::string refused(std::string_view code, const atk::http::Response& answer) {
  const std::string text = atk::error_text(answer.body);
  // Without a usable error text the status is all there is to report: code ATK_VERIFY and status
  // 503 give "ATK_VERIFY: HTTP 503".
  if (text.empty()) return fmt::format("{}: HTTP {}", code, answer.status);
  return fmt::format("{}: {}", code, text);
}

// Step 12 in one transaction: nothing of it stays when a part fails.
class Transaction {
 public:
  explicit Transaction(store::FiscalStore& store) : store_(store) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    // Covers each early return between begin() and commit(), including those hidden in
    // MARLUNE_TRY. The object must therefore be destroyed while the store is still available.
    if (open_) (void)store::sql::exec(store_.handle(), "ROLLBACK");
  }
  Result<void> begin() {
    // IMMEDIATE takes SQLite's write lock at the start, so what is read inside the transaction
    // cannot be changed by another connection before the writes that depend on it.
    auto r = store::sql::exec(store_.handle(), "BEGIN IMMEDIATE");
    if (r) open_ = true;
    return r;
  }
  Result<void> commit() {
    auto r = store::sql::exec(store_.handle(), "COMMIT");
    // Cleared only on success: a COMMIT that fails can leave the transaction open, and the
    // destructor then rolls it back.
    if (r) open_ = false;
    return r;
  }

 private:
  store::FiscalStore& store_;
  bool open_ = false;
};

// Open coupons of one environment.
Result<std::uint64_t> open_coupons(const store::FiscalStore& store, std::string_view env) {
  // REJECTED counts as open too, since a later send round can put such a coupon back in the queue.
  // An aggregate without GROUP BY yields one row even when nothing matches, so the count is read
  // without testing for a missing row.
  auto st = store::sql::Statement::prepare(
      store.handle(), "SELECT count(*) FROM atk_coupons WHERE env = ?1 AND status IN ('PENDING', 'REJECTED')");
  if (!st) return std::unexpected(st.error());
  MARLUNE_TRY(st->bind_text(1, env));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->column_u64(0);
}

}  // namespace

}  // namespace marlune::journal

namespace marlune::journal {

using nlohmann::json;

namespace {

constexpr std::string_view kPendingText =
    "ATK_PENDING: coupons are still waiting to be sent; send them before onboarding again";
constexpr std::string_view kIdentityText =
    "VALIDATION: the NUI, unit number, POS number, application code and fiscalization number are required";

// The client key of an onboarding under way: the one an earlier attempt left
// behind, or a new one stored before anything is sent. Answers the key and
// its stored text.
Result<std::pair<fiscal_core::sig::TillKey, std::string>> pending_key(const marlune::secrets::SecretStore& secrets,
                                                                      const std::string& account) {
  auto stored = secrets.get(account);
  if (!stored) return std::unexpected(stored.error());
  std::string text;
  // Reusing the stored text is what makes a retry sign for the same public key. It takes the same
  // decoding path below as a new key, so a stored text that cannot be read ends the attempt
  // instead of being replaced.
  if (*stored) {
    text = std::move(**stored);
  } else {
    auto der = fiscal_core::sig::TillKey::generate().to_pkcs8_der();
    if (!der) return std::unexpected(der.error().message());
    text = marlune::base::base64_encode(*der);
    // If the key cannot be stored, the attempt ends here, before a certificate could be issued for
    // a key that would then be lost.
    MARLUNE_TRY(secrets.set(account, text));
  }
  auto der = marlune::base::base64_decode(text);
  if (!der) return std::unexpected(der.error());
  auto key = fiscal_core::sig::TillKey::from_pkcs8_der(*der);
  if (!key) return std::unexpected(Error{Code::Keystore, key.error().message()});
  return std::pair{std::move(*key), std::move(text)};
}

}  // namespace

Result<AtkStatus> FiscalState::atk_onboard(std::string_view business_id, const OnboardInput& input) {
  // 1 to 3: the input alone.
  auto base = atk::base_address(atk_endpoints_, input.env);
  if (!base) return std::unexpected(base.error());
  auto settings = atk::validated_settings(input.settings);
  if (!settings) return std::unexpected(settings.error());
  // Zero is also the default of these fields, so this catches identifiers that were never filled
  // in, before the journal or the network is touched.
  if (input.business_id == 0 || input.branch_id == 0 || input.pos_id == 0 || input.application_id == 0 ||
      marlune::base::trim(input.fiscalization_no).empty())
    return std::unexpected(std::string(kIdentityText));

  // 4: what the journal holds now.
  struct Found {
    std::uint64_t open = 0;
    std::uint64_t open_prod = 0;
    std::uint64_t head = 0;
    std::optional<atk::coupon::Config> config;
  };
  auto found = with_store(business_id, [](store::FiscalStore& s) -> Result<Found> {
    auto counts = s.atk_counts();
    if (!counts) return std::unexpected(counts.error());
    auto head = s.head();
    if (!head) return std::unexpected(head.error());
    auto config = load_config(s);
    if (!config) return std::unexpected(config.error());
    auto prod = open_coupons(s, "PROD");
    if (!prod) return std::unexpected(prod.error());
    // The sum takes in pending and rejected coupons of every environment, while `open_prod` counts
    // those of "PROD" alone; step 5 needs both.
    return Found{counts->first + counts->second, *prod, head->seq, std::move(*config)};
  });
  if (!found) return std::unexpected(found.error());
  // The outer result carries a store error, the inner optional is empty when there is no such
  // till.
  if (!*found) return std::unexpected(kNotRegistered);
  const Found before = std::move(**found);

  // 5: a re-onboarding must not set open coupons aside; leaving "PROD"
  // would drop real sales the authority never received.
  if (before.config && before.config->env == input.env && before.open > 0)
    return std::unexpected(std::string(kPendingText));
  if (input.env != "PROD" && before.open_prod > 0) return std::unexpected(std::string(kPendingText));

  // 6: the client key, kept before the first request so that a retry signs
  // for the same public key.
  const std::string pending_account = marlune::secrets::account(marlune::secrets::kAtkKeyPendingPrefix, business_id);
  auto key = pending_key(secrets(), pending_account);
  if (!key) return std::unexpected(key.error());
  // These names refer into `key`, which lives until the end of the function. `key_text` is the
  // form stored again in step 11.
  const auto& [client_key, key_text] = *key;

  // 7: business check.
  const auto verify_url = fmt::format("{}{}{}", *base, kVerifyPath, input.business_id);
  auto checked = transport().post_json(verify_url, verify_body(input));
  // No answer at all is reported as offline, unlike an answer that refuses, which gets the code of
  // its step.
  if (!checked) return std::unexpected(Error{Code::AtkOffline, to_wire(checked.error())});
  const json check = parse_body(checked->body);
  if (checked->status != 200) return std::unexpected(refused("ATK_VERIFY", *checked));
  // A 200 answer can still carry an error text, and that text is more useful than the complaint
  // about a missing name that would follow. A body that is not JSON skips this and ends at the
  // name check.
  if (!check.is_null())
    if (auto t = atk::error_text(checked->body); !t.empty()) return std::unexpected(Error{Code::AtkVerify, t});
  const json& name_value = member(check, "business_name");
  const std::string business_name = name_value.is_string()
                                        ? std::string(marlune::base::trim(name_value.get_ref<const std::string&>()))
                                        : std::string();
  if (business_name.empty()) return std::unexpected(Error{Code::AtkVerify, "no business name in the answer"});
  const json& verification_code = member(check, "verification_code");
  // Checked before the certificate request is built, so signing is not asked for without a code to
  // hand back.
  if (!atk::number_text(verification_code))
    return std::unexpected(Error{Code::AtkVerify, "no verification code in the answer"});

  // 8, 9: certificate request and signing.
  const std::string csr = atk::csr::create(client_key, business_name, input.business_id, input.pos_id, input.branch_id);
  auto signed_answer = transport().post_json(fmt::format("{}{}", *base, kSignPath),
                                             sign_body(input, business_name, csr, verification_code));
  if (!signed_answer) return std::unexpected(Error{Code::AtkOffline, to_wire(signed_answer.error())});
  const json signing = parse_body(signed_answer->body);
  const json& cert_value = member(signing, "signed_certificate");
  const std::string certificate = cert_value.is_string()
                                      ? std::string(marlune::base::trim(cert_value.get_ref<const std::string&>()))
                                      : std::string();
  // Both cases share one message: a 200 answer with neither certificate nor error text gives
  // "ATK_SIGN: HTTP 200".
  if (signed_answer->status != 200 || certificate.empty()) return std::unexpected(refused("ATK_SIGN", *signed_answer));
  // Last check before anything stored is replaced. A certificate for another key would leave the
  // till signing coupons that do not fit its certificate.
  auto matches = atk::csr::certificate_matches(certificate, client_key);
  if (!matches) return std::unexpected(Error{Code::AtkSign, to_wire(matches.error())});
  if (!*matches) return std::unexpected(Error{Code::AtkSign, "the certificate is not for this till's key"});

  // 10: the new settings.
  atk::coupon::Config config;
  // Built from the checked values: the name comes trimmed from the service's answer and the coupon
  // settings from `settings`, not from the raw input. The fiscalization number is sent for the
  // business check but not kept here.
  config.env = input.env;
  config.business_id = input.business_id;
  config.branch_id = input.branch_id;
  config.pos_id = input.pos_id;
  config.application_id = input.application_id;
  config.business_name = business_name;
  config.location = settings->location;
  config.zero_group = settings->zero_group;
  config.unit = settings->unit;
  config.item_type = settings->item_type;

  // 11: the key becomes the accepted one. The one it replaces is kept at
  // hand: if the settings cannot be written, it goes back, so that the key
  // always matches the stored certificate.
  const std::string key_account = marlune::secrets::account(marlune::secrets::kAtkKeyPrefix, business_id);
  // Must be read before the next write overwrites it; an empty optional means there was no
  // accepted key yet, and undoing the step then means removing the new one.
  auto previous_key = secrets().get(key_account);
  if (!previous_key) return std::unexpected(previous_key.error());
  MARLUNE_TRY(secrets().set(key_account, key_text));

  // 12: settings, certificate, start point and event in one transaction.
  auto written = with_store(business_id, [&](store::FiscalStore& s) -> Result<bool> {
    Transaction tx(s);
    MARLUNE_TRY(tx.begin());
    // Sales may have been committed meanwhile: judge on what is there now.
    auto current = load_config(s);
    if (!current) return std::unexpected(current.error());
    // False on a first onboarding as well, because there is no stored configuration. For the same
    // environment the block below is skipped, so the scan positions stay and entries not yet
    // scanned still get their coupons.
    const bool same_env = *current && (*current)->env == input.env;
    if (!same_env) {
      if (input.env != "PROD") {
        auto open = open_coupons(s, "PROD");
        if (!open) return std::unexpected(open.error());
        if (*open > 0) return std::unexpected(std::string(kPendingText));
      }
      MARLUNE_TRY(s.atk_drop_open());
      // Uses the head read in step 4, not the present one. With a head of 120 both positions
      // become "120" and the catch-up of the next send round asks for entries after 120, which
      // takes in sales recorded while the requests were running.
      const std::string start = std::to_string(before.head);
      MARLUNE_TRY(s.set_meta("atk.fromSeq", start));
      MARLUNE_TRY(s.set_meta("atk.scannedSeq", start));
    }
    if (auto r = s.set_meta("atk.config", atk::coupon::config_text(config)); !r) return std::unexpected(r.error());
    MARLUNE_TRY(s.set_meta("atk.certificate", certificate));
    if (auto r =
            s.atk_log(marlune::base::utc_now(), "ONBOARDED", nullptr, fmt::format("{} {}", config.env, sef_id(config)));
        !r)
      return std::unexpected(r.error());
    MARLUNE_TRY(tx.commit());
    return true;
  });
  // Covers a failed write as well as a till that has gone since step 4. In both cases the
  // transaction left nothing behind, so the key swap is undone too.
  if (!written || !*written) {
    if (*previous_key)
      (void)secrets().set(key_account, **previous_key);
    else
      (void)secrets().remove(key_account);
    if (!written) return std::unexpected(written.error());
    return std::unexpected(kNotRegistered);
  }

  // 13, 14.
  MARLUNE_TRY(secrets().remove(pending_account));
  return atk_status(business_id);
}

}  // namespace marlune::journal
