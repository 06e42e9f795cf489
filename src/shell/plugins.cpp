/*
 * Three plugins answer the page's commands: one passes SQL to a bridge, one writes the page's log
 * lines, and one opens addresses with the desktop's default program. Each is made unready by a
 * factory, readied by `init` and then handed calls. A call's reply is used once or moved on, with
 * an answer or an error text; opening an address replies later, from GIO's callback.
 */
#include "shell/plugins.hpp"

#include <array>

#include <gio/gio.h>

#include "bridge/log.hpp"
#include "sql/sql_bridge.hpp"

#include "sql/db_key.hpp"

namespace marlune::shell {
namespace {

using nlohmann::json;

class SqlPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "sql"; }

  std::expected<void, std::string> init(App& app) override {
    // The page may open only its own database: the file that
    // `ensure_db_file` answers (the data folder, else the local-data one).
    // The bridge may outlive the application handle while it drains.
    bridge_ = std::make_unique<sql::SqlBridge>([dirs = sql::db_key::AppDirs{app.data_dir(), app.local_data_dir()}]()
                                                   -> std::expected<std::filesystem::path, std::string> {
      // A failure here reaches the bridge as wire text; `init` itself still reports success.
      auto path = sql::db_key::ensure_db_file_cmd(dirs);
      if (!path) return std::unexpected(to_wire(path.error()));
      return std::filesystem::path(*path);
    });
    return {};
  }

  void call(std::string_view cmd, const json& args, bridge::Reply reply) override {
    // The bridge exists only once `init` has run; an earlier call gets an error instead of a null
    // dereference.
    if (!bridge_) {
      reply(std::unexpected(std::string("SQL bridge not available")));
      return;
    }
    // The bridge owns the reply from here on, so nothing after this line may use it.
    bridge_->invoke(cmd, args, std::move(reply));
  }

 private:
  std::unique_ptr<sql::SqlBridge> bridge_;
};

class LogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "log"; }

  std::expected<void, std::string> init(App& app) override {
    auto dir = app.log_dir();
    // Without a data folder there is nowhere to log; the set-up hook fails
    // on the same folder right after and ends start-up with its message.
    if (!dir) return {};
    return bridge::init_logging(*dir);
  }

  void call(std::string_view cmd, const json& args, bridge::Reply reply) override {
    if (cmd != "log") {
      reply(std::unexpected("Command log|" + std::string(cmd) + " not found"));
      return;
    }
    // On a value that is no object, `find` gives end(), so both lookups may come before the object
    // test below.
    auto level = args.find("level");
    auto message = args.find("message");
    if (!args.is_object() || level == args.end() || !level->is_number_integer()) {
      reply(std::unexpected(std::string("log: `level` must be an integer")));
      return;
    }
    if (message == args.end() || !message->is_string()) {
      reply(std::unexpected(std::string("log: `message` must be a text")));
      return;
    }
    std::string location;
    // The location is optional: if missing or not a text it stays empty, and the line is still
    // logged.
    if (auto loc = args.find("location"); loc != args.end() && loc->is_string()) location = *loc;
    auto written = bridge::page_log(level->get<int>(), message->get<std::string>(), location);
    if (!written) {
      reply(std::unexpected(to_wire(written.error())));
      return;
    }
    reply(bridge::Answer(nullptr));
  }
};

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> init(App&) override { return {}; }

  void call(std::string_view cmd, const json& args, bridge::Reply reply) override {
    if (cmd != "open_url") {
      reply(std::unexpected("Command opener|" + std::string(cmd) + " not found"));
      return;
    }
    auto url = args.is_object() ? args.find("url") : args.end();
    if (!args.is_object() || url == args.end() || !url->is_string()) {
      reply(std::unexpected(std::string("opener: `url` must be a text")));
      return;
    }
    std::string text = *url;
    // The text tested is the very one opened below; `open_external` makes no such test itself.
    if (!opener_allows(text)) {
      reply(std::unexpected("Not allowed to open " + text));
      return;
    }
    open_external(text, std::move(reply));
  }
};

// Carries the reply through GIO's untyped user data until the launch has finished.
struct LaunchCall {
  bridge::Reply reply;
};

void launch_done(GObject*, GAsyncResult* result, gpointer data) {
  // Takes the call back from GIO, so it is freed on success and failure alike.
  std::unique_ptr<LaunchCall> call(static_cast<LaunchCall*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    call->reply(bridge::Answer(nullptr));
    return;
  }
  // Copies the message out before the error that owns it is cleared.
  std::string text = error != nullptr ? error->message : "unable to open the address";
  g_clear_error(&error);
  call->reply(std::unexpected(text));
}

}  // namespace

bool opener_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kAllowed{"mailto:", "tel:", "http://", "https://"};
  bool scheme_ok = false;
  for (auto prefix : kAllowed) scheme_ok = scheme_ok || url.starts_with(prefix);
  if (!scheme_ok) return false;
  // A URI never holds blanks or control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // GLib needs a terminated string, which a view does not promise. A NUL inside was already
  // refused above, so GLib cannot stop short of the text's end.
  std::string text(url);
  return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr);
}

void open_external(const std::string& url, bridge::Reply reply) {
  // The page's reply must come back on the main loop, where GIO calls us.
  auto* call = new LaunchCall{std::move(reply)};
  // From here `launch_done` owns the call and must run for it to be freed and the page answered.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, launch_done, call);
}

std::unique_ptr<Plugin> make_sql_plugin() { return std::make_unique<SqlPlugin>(); }
std::unique_ptr<Plugin> make_log_plugin() { return std::make_unique<LogPlugin>(); }
std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace marlune::shell
