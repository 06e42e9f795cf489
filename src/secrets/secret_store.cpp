/*
 * Keeps secrets by account name under one contract, once through libsecret's blocking calls and
 * once in a map with injected failures. In both, get, set and remove refuse a bad account name
 * before touching an item, and get hands out only UTF-8 while set takes any bytes. OsKeystore
 * names the item with an attribute table, calls the service and turns a GError into text through
 * error_text. MemoryStore holds its mutex for the whole operation and asks injected first, so an
 * injected failure wins over the check of the name.
 */
#include "secrets/secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace marlune::secrets {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL is a valid character here; account names refuse it separately.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; anything below it is an overlong form. The
    // bytes C0 80 give cp 0 with min 0x80 and are refused.
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      // A continuation byte in first place, or a byte from 0xF8 up, can't start a character.
      return false;
    }
    // Must come before the loop, which reads up to s[i + len - 1].
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// ---- libsecret plumbing -------------------------------------------------

const SecretSchema* schema() {
  // DONT_MATCH_NAME: items are found by service and account alone, whatever
  // schema name another tool stored them with.
  static const SecretSchema s = [] {
    // Zero-filled, so the entry after "account" has a null name, which ends the attribute list.
    // The schema is built once, on the first call, and the pointer handed out stays valid.
    SecretSchema v{};
    v.name = "com.marlune-sales.Secret";
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// unique_ptr skips its deleter for a null pointer, so these need no null checks, even when a call
// fails and returns nothing.
struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// The search hands over the items as well as the list, so each item is unreferenced along with the
// list cells.
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ListFree>;

// The handle on one item: the attribute table naming it. `account` must
// outlive the table (the table does not copy its strings).
Attributes attributes_for(const std::string& account) {
  Attributes t(g_hash_table_new(g_str_hash, g_str_equal));
  // Static, so the pointer put in the table stays valid after this function returns.
  static const std::string service(kService);
  g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return t;
}

// Failures reaching or using the service itself are told apart from the
// service refusing an operation.
bool cannot_reach_store(const GError* e) {
  // For these two domains the code does not matter: any I/O or spawn error counts as not reaching
  // the store.
  if (e->domain == G_IO_ERROR || e->domain == G_SPAWN_ERROR) return true;
  // A locked collection or a missing object also counts as no access; other libsecret codes count
  // as the service refusing.
  if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED || e->code == SECRET_ERROR_NO_SUCH_OBJECT;
  if (e->domain == G_DBUS_ERROR) {
    // The codes listed mean that the service or the bus is absent, has gone away or could not be
    // started.
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

// Takes ownership of raw, which must not be null, and frees it on return; callers can't use the
// error afterwards.
std::string error_text(GError* raw) {
  Error e(raw);
  // Removes the "GDBus.Error:" prefix and remote error name from the message. Domain and code stay
  // as they are, so the sorting below still works.
  if (g_dbus_error_is_remote_error(e.get())) g_dbus_error_strip_remote_error(e.get());
  const std::string message = e->message ? e->message : "unknown error";
  if (cannot_reach_store(e.get())) return "Couldn't access platform secure storage: " + message;
  return "Platform secure storage failure: " + message;
}

}  // namespace

std::optional<std::string> invalid_account(std::string_view account) {
  if (account.empty()) return "Attribute account is invalid: it is empty";
  // Looked for separately because valid_utf8 accepts NUL, while libsecret attributes are
  // NUL-terminated strings that would be cut there.
  if (account.find('\0') != std::string_view::npos) return "Attribute account is invalid: it holds a NUL character";
  if (!valid_utf8(account)) return "Attribute account is invalid: it is not UTF-8";
  return std::nullopt;
}

// ---- OsKeystore ------------------------------------------------------------

Result<std::optional<std::string>> OsKeystore::get(std::string_view account) const {
  if (auto bad = invalid_account(account)) return std::unexpected(*bad);
  // The table points into this copy, so it has to live as long as attrs is used; it also supplies
  // the terminating NUL that a string_view may lack.
  const std::string acc(account);
  auto attrs = attributes_for(acc);
  GError* err = nullptr;
  // Searching for all matches (not the first one) tells a doubled entry apart.
  ItemList items(secret_password_searchv_sync(
      schema(), attrs.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err));
  if (err) return std::unexpected(error_text(err));
  const auto count = g_list_length(items.get());
  if (count == 0) return std::optional<std::string>{};
  // The attributes alone don't settle which of several matches is meant, so the call fails instead
  // of picking one.
  if (count > 1) {
    return std::unexpected("Entry is matched by " + std::to_string(count) + " credentials: service " +
                           std::string(kService) + ", account " + acc);
  }
  // Borrowed from items, which must stay alive until the secret has been retrieved.
  auto* item = SECRET_RETRIEVABLE(items.get()->data);
  Value value(secret_retrievable_retrieve_secret_sync(item, nullptr, &err));
  if (err) return std::unexpected(error_text(err));
  // An item that matched but yields no secret is an error, unlike no match at all, which is an
  // empty success.
  if (!value) return std::unexpected(std::string(kNoEntry));
  gsize len = 0;
  const gchar* data = secret_value_get(value.get(), &len);
  // The bytes belong to value and are copied before it is released. Using the length keeps a NUL
  // inside the secret.
  std::string secret(data ? data : "", data ? len : 0);
  // set does not check this, so other bytes can be stored but are refused when read.
  if (!valid_utf8(secret)) return std::unexpected(std::string(kNotUtf8));
  return std::optional<std::string>(std::move(secret));
}

Result<void> OsKeystore::set(std::string_view account, std::string_view secret) const {
  if (auto bad = invalid_account(account)) return std::unexpected(*bad);
  const std::string acc(account);
  auto attrs = attributes_for(acc);
  // The secret's exact bytes (a NUL inside is kept); the service copies them
  // into its own non-pageable memory.
  Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
  // Lookups go by the attributes, not by this label, which for the app key reads
  // "com.marlune-sales app-db-key".
  const std::string label = std::string(kService) + " " + acc;
  GError* err = nullptr;
  // libsecret updates an item that already has these attributes in the collection, which is what
  // makes a second set a replacement.
  secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                     nullptr, &err);
  if (err) return std::unexpected(error_text(err));
  return {};
}

Result<void> OsKeystore::remove(std::string_view account) const {
  if (auto bad = invalid_account(account)) return std::unexpected(*bad);
  const std::string acc(account);
  auto attrs = attributes_for(acc);
  GError* err = nullptr;
  // FALSE without an error means nothing matched: removing nothing succeeds.
  secret_password_clearv_sync(schema(), attrs.get(), nullptr, &err);
  if (err) return std::unexpected(error_text(err));
  return {};
}

// ---- MemoryStore -----------------------------------------------------------

std::optional<std::string> MemoryStore::injected(Op op, std::string_view account) const {
  // Counted first, so calls() includes attempts that then fail. The caller must already hold mu_,
  // as no lock is taken here.
  ++calls_[op];
  auto [lo, hi] = failures_.equal_range(op);
  // Equal keys keep the order in which they were added and the first match wins, so a failure for
  // every account hides a later one for a single account.
  for (auto it = lo; it != hi; ++it) {
    if (!it->second.account || *it->second.account == account) return it->second.error;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> MemoryStore::get(std::string_view account) const {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::Get, account)) return std::unexpected(*e);
  if (auto bad = invalid_account(account)) return std::unexpected(*bad);
  auto it = items_.find(account);
  if (it == items_.end()) return std::optional<std::string>{};
  // Needed because both put_raw and set can store bytes that are not UTF-8.
  if (!valid_utf8(it->second)) return std::unexpected(std::string(kNotUtf8));
  return std::optional<std::string>(it->second);
}

Result<void> MemoryStore::set(std::string_view account, std::string_view secret) const {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::Set, account)) return std::unexpected(*e);
  if (auto bad = invalid_account(account)) return std::unexpected(*bad);
  items_.insert_or_assign(std::string(account), std::string(secret));
  return {};
}

Result<void> MemoryStore::remove(std::string_view account) const {
  std::lock_guard lock(mu_);
  if (auto e = injected(Op::Remove, account)) return std::unexpected(*e);
  if (auto bad = invalid_account(account)) return std::unexpected(*bad);
  if (auto it = items_.find(account); it != items_.end()) items_.erase(it);
  return {};
}

void MemoryStore::fail(Op op, std::string error, std::optional<std::string> account) {
  std::lock_guard lock(mu_);
  failures_.emplace(op, Failure{std::move(error), std::move(account)});
}

// Only the failures go; items and call counts stay.
void MemoryStore::clear_failures() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

// Checks neither name nor bytes and is not counted, so a test can plant data that get must refuse.
void MemoryStore::put_raw(std::string account, std::string bytes) {
  std::lock_guard lock(mu_);
  items_.insert_or_assign(std::move(account), std::move(bytes));
}

bool MemoryStore::contains(std::string_view account) const {
  std::lock_guard lock(mu_);
  return items_.find(account) != items_.end();
}

std::size_t MemoryStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

std::size_t MemoryStore::calls(Op op) const {
  std::lock_guard lock(mu_);
  // find, unlike operator[], adds no entry for an operation that has not been called yet.
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace marlune::secrets
