// Secret store: database passphrases and signing keys live outside the
// databases they protect, in the desktop's credential store.
//
// Operations are get, set and remove. `remove` is the store's "delete"
// operation; it is spelled differently only because `delete` is a C++ keyword.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace marlune::secrets {

// Every item carries service = kService and account = the account name.
inline constexpr std::string_view kService = "com.marlune-sales";

// Account names: a role prefix followed by the business id as given, except
// the one fixed account of the front end's database key.
inline constexpr std::string_view kAppDbKeyAccount = "app-db-key";
inline constexpr std::string_view kFiscalDbKeyPrefix = "fiscal-db-key:";
inline constexpr std::string_view kTillKeyPrefix = "till-key:";
inline constexpr std::string_view kTillKeyPendingPrefix = "till-key-pending:";
inline constexpr std::string_view kAtkKeyPrefix = "atk-key:";
inline constexpr std::string_view kAtkKeyPendingPrefix = "atk-key-pending:";

inline std::string account(std::string_view prefix, std::string_view business_id) {
  std::string out(prefix);
  out += business_id;
  return out;
}

// Error texts shared by the implementations.
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";
inline constexpr std::string_view kNoEntry = "No matching entry found in secure storage";

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret, or nullopt when the account has no item (absence is not an
  // error); any other failure is an error text.
  virtual Result<std::optional<std::string>> get(std::string_view account) const = 0;
  // Creates or replaces the account's item.
  virtual Result<void> set(std::string_view account, std::string_view secret) const = 0;
  // The "delete" operation: removing an account that has no item succeeds.
  virtual Result<void> remove(std::string_view account) const = 0;
};

// The desktop's Secret Service (libsecret). Stateless: every call talks to the
// service afresh, so copies are free and calls may run on any thread.
class OsKeystore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view account) const override;
  Result<void> set(std::string_view account, std::string_view secret) const override;
  Result<void> remove(std::string_view account) const override;
};

// In-memory store for tests. Thread-safe; it refuses what the real store
// refuses (an empty or non-UTF-8 account name, non-UTF-8 data on get) with the
// same texts, and failures can be injected per operation.
class MemoryStore final : public SecretStore {
 public:
  enum class Op { Get, Set, Remove };

  Result<std::optional<std::string>> get(std::string_view account) const override;
  Result<void> set(std::string_view account, std::string_view secret) const override;
  Result<void> remove(std::string_view account) const override;

  // From now on `op` answers `error` (for every account, or only for
  // `account` when given) until clear_failures(). A failing set or remove
  // changes nothing.
  void fail(Op op, std::string error, std::optional<std::string> account = std::nullopt);
  void clear_failures();

  // Direct access for test set-up and checks; bypasses injected failures.
  void put_raw(std::string account, std::string bytes);
  bool contains(std::string_view account) const;
  std::size_t size() const;
  std::size_t calls(Op op) const;

 private:
  struct Failure {
    std::string error;
    std::optional<std::string> account;
  };
  std::optional<std::string> injected(Op op, std::string_view account) const;

  mutable std::mutex mu_;
  // The store's operations are const (a handle on outside storage), so the
  // in-memory items are mutable.
  mutable std::map<std::string, std::string, std::less<>> items_;
  std::multimap<Op, Failure> failures_;
  mutable std::map<Op, std::size_t> calls_;
};

// The refusal for an account name that no store can address (empty, holding
// a NUL, or not UTF-8), or nullopt when the name is fine.
std::optional<std::string> invalid_account(std::string_view account);

}  // namespace marlune::secrets
