/*
 * Derives the application's folders from environment variables, read through a replaceable
 * function. The data home comes first, the context's identifier is appended to it, and the log
 * folder lies below that. An error in the first step is passed up unchanged. Nothing is cached or
 * created on disk, so each call reads the environment again.
 */
#include "shell/app.hpp"

#include <cstdlib>

namespace marlune::shell {
namespace {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_data_home(const EnvReader& env) {
  // An empty value is not an absolute path either, so it falls through to HOME just as an unset
  // one does.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
    return std::filesystem::path(*xdg);
  if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute())
    return std::filesystem::path(*home) / ".local" / "share";
  return std::unexpected(
      "unable to resolve the application data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
}

// An empty reader selects the process environment. The context is kept by reference and must
// outlive the App.
App::App(const AppContext& context, EnvReader env)
    : context_(context), env_(env ? std::move(env) : EnvReader(process_env)) {}

std::expected<std::filesystem::path, std::string> App::data_dir() const {
  auto home = resolve_data_home(env_);
  if (!home) return std::unexpected(home.error());
  return *home / context_.identifier;
}

std::expected<std::filesystem::path, std::string> App::local_data_dir() const { return data_dir(); }

std::expected<std::filesystem::path, std::string> App::log_dir() const {
  auto data = data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "logs";
}

}  // namespace marlune::shell
