// The fiscal state shared by every fiscal command: where the journals live,
// the secret store, the tax-authority transport and the open journal stores.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <fiscal_core/sig.hpp>

#include "base/error.hpp"
#include "atk/http.hpp"
#include "journal/coupon_record.hpp"
#include "journal/atk_status.hpp"
#include "journal/atk_onboard.hpp"
#include "journal/atk_send.hpp"
#include "secrets/secret_store.hpp"
#include "journal/store.hpp"

namespace marlune::journal {

inline const Error kNotRegistered{Code::NotRegistered};
inline constexpr std::string_view kPoisoned = "fiscal state poisoned";
inline constexpr std::string_view kInvalidBusinessId = "invalid business id";
inline const Error kDbKeyMissing{Code::Keystore, "fiscal database key missing"};
inline const Error kTillKeyMissing{Code::Keystore, "till key missing"};

// The answer of fiscal_status and of a completed registration.
struct FiscalStatus {
  bool registered = false;
  std::optional<std::string> till_id;
  std::optional<std::uint64_t> till_number;
  std::uint64_t last_seq = 0;
  std::uint64_t acked_seq = 0;
  std::uint64_t pending = 0;

  nlohmann::ordered_json to_json() const;
  bool operator==(const FiscalStatus&) const = default;
};

struct TillIdentity {
  std::string till_id;
  std::uint64_t till_number = 0;
};

// Parses a till number as stored: optional "+", then decimal digits only.
std::optional<std::uint64_t> parse_till_number(std::string_view text);

class FiscalState {
 public:
  FiscalState(std::filesystem::path base_dir, std::string app_version,
              std::unique_ptr<marlune::secrets::SecretStore> secrets, std::unique_ptr<atk::http::Transport> transport);
  FiscalState(const FiscalState&) = delete;
  FiscalState& operator=(const FiscalState&) = delete;

  const std::filesystem::path& base_dir() const { return base_dir_; }
  const std::string& app_version() const { return app_version_; }
  marlune::secrets::SecretStore& secrets() const { return *secrets_; }
  atk::http::Transport& transport() const { return *transport_; }
  // Held by a tax-authority send round for its whole length; always taken
  // before the store map, never while holding it.
  SendGuard& send_guard() { return send_guard_; }

  // <base>/<business id>/fiscal.db, or "invalid business id".
  Result<std::filesystem::path> db_path(std::string_view business_id) const;

  // The command prologue: under the store-map lock, the business's open
  // store (opened on first use), then `work(store)`. None when the business
  // has no fiscal.db or its journal has no till. A failure escaping the work
  // poisons the state: every later prologue answers "fiscal state poisoned".
  template <class F>
  auto with_store(std::string_view business_id, F&& work)
      -> Result<std::optional<typename std::invoke_result_t<F&, store::FiscalStore&>::value_type>>;

  // Under the store-map lock: forgets the business's open store, which
  // closes its connection (a completed registration reopens it afresh).
  Result<void> drop_store(std::string_view business_id);

  // The till's signing key ("till-key:" + id, read as given). The secret is
  // read every time, so a changed key is used at once; its decoding is kept
  // beside the open stores and forgotten with the business's store.
  Result<fiscal_core::sig::TillKey> till_key(std::string_view business_id) const;
  // The tax-authority client key, none when absent.
  Result<std::optional<fiscal_core::sig::TillKey>> atk_key(std::string_view business_id) const;
  static Result<TillIdentity> till_identity(const store::FiscalStore& store);

  Result<FiscalStatus> status(std::string_view business_id);

  // The coupon of a journal entry, or none. Takes the store-map lock itself:
  // call it only after releasing the lock.
  Result<std::optional<AtkReceipt>> atk_coupon(std::string_view business_id, std::uint64_t seq);

  // The tax-authority link's status; a business without journal or a till
  // that is not onboarded answers the not-onboarded status.
  Result<AtkStatus> atk_status(std::string_view business_id);

  bool poisoned() const;

  // One send round of the business's pending coupons (atk_send.cpp).
  Result<SendResult> atk_send_pending(std::string_view business_id, std::uint32_t max, bool retry_rejected);
  // Onboarding with the tax authority (atk_onboard.cpp); answers the
  // link status afterwards.
  Result<AtkStatus> atk_onboard(std::string_view business_id, const OnboardInput& input);
  // The service's base addresses: the built-in ones unless a test points
  // the link at a server of its own (no command reaches this).
  const atk::Endpoints& atk_endpoints() const { return atk_endpoints_; }
  void set_atk_endpoints_for_tests(atk::Endpoints endpoints) { atk_endpoints_ = std::move(endpoints); }

 private:
  // Steps of the prologue under the lock: the open store, or nullptr when
  // the business is not registered.
  Result<store::FiscalStore*> open_locked(std::string_view business_id);
  void poison(const char* what);

  std::filesystem::path base_dir_;
  std::string app_version_;
  std::unique_ptr<marlune::secrets::SecretStore> secrets_;
  std::unique_ptr<atk::http::Transport> transport_;
  mutable std::mutex map_mutex_;
  bool poisoned_ = false;  // guarded by map_mutex_; never cleared
  std::unordered_map<std::string, store::FiscalStore> stores_;
  // Decoded keys by account, each with the digest of the secret it came
  // from (the secret itself is not kept).
  struct DecodedKey {
    std::string business_id;
    fiscal_core::sig::Hash secret_digest{};
    fiscal_core::sig::TillKey key;
  };
  Result<fiscal_core::sig::TillKey> decoded(std::string_view business_id, const std::string& account,
                                            const std::string& secret) const;
  void forget_keys(std::string_view business_id) const;
  mutable std::mutex keys_mutex_;  // taken alone, never while waiting for another lock
  mutable std::unordered_map<std::string, DecodedKey> keys_;
  SendGuard send_guard_;
  atk::Endpoints atk_endpoints_ = atk::built_in_endpoints();
};

// Builds the state at start-up: journals under <data>/marlune_sales/fiscal,
// the desktop's secret store and the HTTPS transport.
Result<std::unique_ptr<FiscalState>> init_state(const std::filesystem::path& data_dir, std::string app_version);
// The same with another secret store (tools and tests).
Result<std::unique_ptr<FiscalState>> init_state(const std::filesystem::path& data_dir, std::string app_version,
                                                std::unique_ptr<marlune::secrets::SecretStore> secrets);

template <class F>
auto FiscalState::with_store(std::string_view business_id, F&& work)
    -> Result<std::optional<typename std::invoke_result_t<F&, store::FiscalStore&>::value_type>> {
  using T = typename std::invoke_result_t<F&, store::FiscalStore&>::value_type;
  std::lock_guard lock(map_mutex_);
  if (poisoned_) return std::unexpected(std::string(kPoisoned));
  try {
    auto opened = open_locked(business_id);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::optional<T>{};
    auto r = work(**opened);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>{std::move(*r)};
  } catch (const std::exception& e) {
    poison(e.what());
  } catch (...) {
    poison("unknown failure");
  }
  return std::unexpected(std::string(kPoisoned));
}

}  // namespace marlune::journal
