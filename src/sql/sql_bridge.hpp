// The page's SQL bridge: opens the till's own encrypted database with its key
// and runs the page's statements and transactions on worker threads of its
// own, so a long printer task never stalls the page's database.
//
// Commands: load, execute, select, begin_transaction, commit_transaction,
// rollback_transaction. The page's SQL is the job, but it is confined to the
// one database file that the native side prepared: no other path, no
// extensions, no ATTACH.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marlune::sql {

using Answer = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(Answer)>;

// The only database the page may open (the path `ensure_db_file` answers).
using AllowedPath = std::function<Result<std::filesystem::path>()>;

class SqlBridge {
 public:
  explicit SqlBridge(AllowedPath allowed, std::size_t workers = 2);
  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;
  ~SqlBridge();  // waits for running statements, closes every connection

  // Answers exactly once, on a worker thread of the bridge.
  void invoke(std::string_view cmd, const nlohmann::json& args, Reply reply);

  // The same work, answered on the calling thread (tests, tools).
  Answer call(std::string_view cmd, const nlohmann::json& args);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// How the connection text "sqlite:" + key + ":" + path is split: the text
// must end with ":" followed by the allowed path, and the key is everything
// between "sqlite:" and that colon, so a key may hold colons and quotes.
Result<std::string> key_from_connection(std::string_view conn, const std::filesystem::path& allowed);

}  // namespace marlune::sql
