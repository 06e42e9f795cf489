// The running application as commands and the set-up see it: its context and
// its per-user folders.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/context.hpp"

namespace marlune::shell {

// Reads an environment variable (null when unset); tests pass their own.
using EnvReader = std::function<std::optional<std::string>(const char*)>;

// The per-user data home: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share when HOME is absolute. A relative XDG_DATA_HOME is
// ignored, as the XDG base-directory rules say. Neither gives the error
// "unable to resolve the application data folder: neither XDG_DATA_HOME nor
// HOME is an absolute path".
std::expected<std::filesystem::path, std::string> resolve_data_home(const EnvReader& env);

class App {
 public:
  explicit App(const AppContext& context, EnvReader env = {});

  const AppContext& context() const { return context_; }

  // <data home>/com.marlune-sales
  std::expected<std::filesystem::path, std::string> data_dir() const;
  // Same folder as data_dir on this platform.
  std::expected<std::filesystem::path, std::string> local_data_dir() const;
  // <data>/logs
  std::expected<std::filesystem::path, std::string> log_dir() const;

  // The package version as text ("0.2.0").
  std::string version() const { return context_.package_version.text(); }

 private:
  const AppContext& context_;
  EnvReader env_;
};

}  // namespace marlune::shell
