// Start-up: plugins, the generated context on its own thread, the set-up
// hook that builds the fiscal state, then the window's event loop.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"

namespace marlune::journal {
class FiscalState;
}

namespace marlune {

// The program: returns when the window's event loop ends. Its one option,
// --automation, serves WebKit's automation (builds with MARLUNE_AUTOMATION);
// a bad command line ends it with status 2.
void run(int argc, char** argv);

namespace shell {

// Commands answered before the till's dispatcher sees them (test programs
// add their own this way). Answers true when it took the call.
using CommandFilter = std::function<bool(std::string_view cmd, const nlohmann::json& args, bridge::Reply& reply)>;

struct LaunchOptions {
  const EmbeddedAssets* assets = nullptr;
  CommandFilter front;
  bool automation = false;
};

void launch(const LaunchOptions& options);

// How long closing waits for running tasks before the process ends anyway.
inline constexpr std::chrono::milliseconds kShutdownWait{1500};

// Runs run::inner on a thread with an 8 MiB stack and waits for it. Ends the
// process with status 101 when the thread cannot be made or the builder
// fails.
AppContext build_context(const EmbeddedAssets& assets);
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The fiscal state for the set-up hook; fails when the data folder cannot be
// resolved.
std::expected<std::shared_ptr<journal::FiscalState>, std::string> init_fiscal_state(App& app);

}  // namespace shell
}  // namespace marlune
