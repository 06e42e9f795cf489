/*
 * Assembles the shell's builder with its plugins, set-up hook and command handler, then runs it
 * and shuts down. `launch` makes the context before the event loop starts, and the set-up hook
 * fills the dispatcher that the command handler uses afterwards. Once the loop ends, the
 * dispatcher gets a bounded time to stop.
 */
#include "shell/run.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <spdlog/spdlog.h>

#include "bridge/commands.hpp"
#include "journal/fiscal_state.hpp"
#include "shell/plugins.hpp"
#include "shell/shell.hpp"

namespace marlune {
namespace shell {
namespace {

struct ContextJob {
  const EmbeddedAssets* assets;
  std::optional<AppContext> context;
};

void* build_on_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = run::inner(*job->assets);
  } catch (...) {
    // An exception leaving a thread's start function would end the program, so a failure travels
    // back as an empty context.
    job->context.reset();
  }
  return nullptr;
}

}  // namespace

AppContext build_context(const EmbeddedAssets& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread{};
  // The pthread calls return their error number instead of setting errno, so `rc` carries the
  // first failure to the message below.
  if (rc == 0) rc = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "app-context");
  // `job` lives on this stack and the thread writes to it: nothing may read it or return before
  // the join.
  pthread_join(thread, nullptr);
  if (!job.context) fatal("the generated application context failed during its creation");
  return std::move(*job.context);
}

std::expected<std::shared_ptr<journal::FiscalState>, std::string> init_fiscal_state(App& app) {
  auto data = app.data_dir();
  if (!data) return std::unexpected(to_wire(data.error()));
  auto state = journal::init_state(*data, app.version());
  if (!state) return std::unexpected(to_wire(state.error()));
  return std::shared_ptr<journal::FiscalState>(std::move(*state));
}

void launch(const LaunchOptions& options) {
  // Declared before the builder, whose callbacks refer to it, so it outlives them. It stays null
  // until the set-up hook succeeds; page calls are held back until then.
  std::unique_ptr<bridge::Dispatcher> dispatcher;
  Builder builder;
  builder.plugin(make_sql_plugin())
      .plugin(make_log_plugin())
      .plugin(make_opener_plugin())
      .setup([&dispatcher](App& app) -> std::expected<void, std::string> {
        auto state = init_fiscal_state(app);
        if (!state) return std::unexpected(to_wire(state.error()));
        bridge::Services services{*state, *app.data_dir(), *app.log_dir()};
        dispatcher = std::make_unique<bridge::Dispatcher>(bridge::command_table(std::move(services)));
        return {};
      })
      .automation(options.automation)
      .invoke_handler(
          [&dispatcher, front = options.front](std::string_view cmd, const nlohmann::json& args, bridge::Reply reply) {
            // The filter gets the reply by reference, so a call it declines still has its reply to
            // move into the dispatcher.
            if (front && front(cmd, args, reply)) return;
            dispatcher->invoke(cmd, args, std::move(reply));
          });

  AppContext context = build_context(*options.assets);
  builder.run(context);

  // The window has closed: running tasks are told to stop and the process
  // ends soon whatever they do. What they wrote is committed or not at all.
  if (dispatcher && !dispatcher->stop(kShutdownWait)) {
    spdlog::warn("closing with a task still running");
    // `_Exit` runs no destructors or exit handlers, so the log is shut down by hand first.
    spdlog::shutdown();
    std::_Exit(0);
  }
}

}  // namespace shell
}  // namespace marlune
