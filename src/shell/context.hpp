// The application context: the till's fixed identity, its one window, the
// page's content security policy, the default icon and the asset table.
// Built once at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"

namespace marlune::shell {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string text() const;
};

// "MAJOR.MINOR.PATCH", each a decimal number without leading zeros.
std::expected<Version, std::string> parse_version(std::string_view text);

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // path of the page within the asset table
  int width = 0;
  int height = 0;
};

struct AppContext {
  std::string product_name;
  Version version;
  std::string identifier;
  // Package information: the log file is named after this name.
  std::string package_name;
  Version package_version;
  WindowConfig window;
  // The policy sent with index.html.
  std::string content_security_policy;
  const EmbeddedAssets* assets = nullptr;
  std::span<const std::uint8_t> icon_rgba;
};

// Our page's origin: the custom scheme that serves the asset table, and its
// one host. Requests for any other host are refused.
inline constexpr std::string_view kScheme = "marlune";
inline constexpr std::string_view kHost = "app";
inline constexpr std::string_view kOrigin = "marlune://app";

// The page may reach exactly the origins of the build's cloud settings (user
// directory, GraphQL API, push socket, online probe) besides its own.
// "scheme://host[:port]" of an absolute http, https, ws or wss address;
// nothing for any other text, a wildcard or an address with user details.
std::optional<std::string> url_origin(std::string_view url);

// The policy's text for a table: `script-src` lists the table's script hashes
// and index.html's inline-script hashes; `connect-src` the origins of
// `cloud_urls`, `img-src` those of them that are http or https.
std::string content_security_policy(const EmbeddedAssets& assets, std::span<const std::string_view> cloud_urls);
// The same with the build's cloud settings.
std::string content_security_policy(const EmbeddedAssets& assets);

namespace run {
// Builds the context from the embedded assets. Throws when a fixed value
// does not parse or the table has no index.html; start-up then ends the
// process.
AppContext inner(const EmbeddedAssets& assets);
}  // namespace run

}  // namespace marlune::shell
