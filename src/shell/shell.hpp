// Our desktop shell on GTK 3 and WebKitGTK: one window showing the embedded
// front end, served through a custom scheme with its security policy; one
// script-message channel carrying the page's commands and their answers.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"

namespace marlune::shell {

// The till's own commands. The reply may be called from any thread; the
// shell carries the answer to the main loop.
using CommandHandler = std::function<void(std::string_view cmd, const nlohmann::json& args, bridge::Reply reply)>;

// Runs on the main loop after the window exists, while the page loads;
// the page's calls wait until it has ended.
using SetupHook = std::function<std::expected<void, std::string>(App& app)>;

// Start-up failures: one line on standard error, exit status 101.
inline constexpr int kFatalStatus = 101;
[[noreturn]] void fatal(std::string_view line);

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // Serve WebKit's automation instead of opening the window (builds with
  // MARLUNE_AUTOMATION only; see shell/automation.hpp).
  Builder& automation(bool on);

  // Builds the application from the context and runs its event loop until
  // the window closes. A failure to build it, or a failed set-up hook, ends
  // the process through `fatal`.
  void run(const AppContext& context, EnvReader env = {});

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
  bool automation_ = false;
};

// Ends the event loop (from the main loop).
void quit();

// The answer envelope the page's bridge reads: {"ok": value} or
// {"err": "text"}. A value that cannot be written as JSON becomes the
// writer's error text.
std::string answer_envelope(const bridge::Answer& answer);

// Runs `work` on the main loop, from any thread, at the loop's default
// priority: an answer for the page must not wait behind the window's
// drawing, which keeps idle-priority work waiting as long as frames are due.
void run_on_main_loop(std::function<void()> work);

}  // namespace marlune::shell
