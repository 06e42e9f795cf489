// The shell's plugins: the SQL bridge, the page's logging and the link
// opener. The page reaches a plugin's commands by the plugin's name; they
// answer through the same reply channel as the till's own commands.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.hpp"
#include "shell/app.hpp"

namespace marlune::shell {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once, in registration order, while the shell builds the
  // application; an error ends start-up.
  virtual std::expected<void, std::string> init(App& app) = 0;
  // Answers the call exactly once, possibly later and from another thread.
  virtual void call(std::string_view cmd, const nlohmann::json& args, bridge::Reply reply) = 0;
};

// "sql": load, execute, select, begin_transaction, commit_transaction,
// rollback_transaction on the page's own database file.
std::unique_ptr<Plugin> make_sql_plugin();

// "log": `log` {level, message, location}; Debug and Trace records are
// dropped. Init opens the log file in the application's log folder.
std::unique_ptr<Plugin> make_log_plugin();

// "opener": `open_url` {url} hands a mailto:, tel:, http:// or https://
// address to the desktop's default handler.
std::unique_ptr<Plugin> make_opener_plugin();

// The opener's rule: true for an address starting with one of the four
// allowed schemes and valid as a URI.
bool opener_allows(std::string_view url);

// Hands an allowed address to the desktop (GIO; no shell is involved). The
// answer comes on the main loop.
void open_external(const std::string& url, bridge::Reply reply);

}  // namespace marlune::shell
