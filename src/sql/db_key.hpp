// The front end's own encrypted database: where its file lives and the key
// that opens it. The key is kept in the secret store under "app-db-key", with
// a key file beside the database as the fallback when the store cannot be
// used; it is resolved once per process and then served from memory.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "secrets/secret_store.hpp"

namespace marlune::sql::db_key {

inline constexpr std::string_view kFolder = "marlune_sales";
inline constexpr std::string_view kDbFile = "marlune_sales.db";
inline constexpr std::string_view kKeyFile = "db_key";

// The application's folders as the shell resolves them (or its error text).
struct AppDirs {
  Result<std::filesystem::path> data;
  Result<std::filesystem::path> local_data;
};

// A key that is set at most once and never changed while the process runs.
class KeyCache {
 public:
  std::optional<std::string> get() const;
  // Keeps `key` unless a key is already there; answers the cached key.
  std::string put(std::string key);

 private:
  mutable std::mutex mu_;
  std::optional<std::string> key_;
};

// The process-wide cache.
extern KeyCache DB_KEY;

// 64 lowercase hexadecimal digits from the system's random source.
std::string new_key();

// The key of the front end's database, or an error text.
Result<std::string> get_machine_db_key(const AppDirs& dirs, const marlune::secrets::SecretStore& store,
                                       KeyCache& cache = DB_KEY);

namespace ensure_db_file {
// Creates <base>/marlune_sales and its database file (never truncating it)
// and answers the file's path.
Result<std::string> prepare_dir(const std::filesystem::path& base);
}  // namespace ensure_db_file

// The `ensure_db_file` command: the data folder, else the local-data folder.
Result<std::string> ensure_db_file_cmd(const AppDirs& dirs);

}  // namespace marlune::sql::db_key
