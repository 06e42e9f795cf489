/*
 * Builds the application's fixed context: version, identifier, window, assets and content security
 * policy. run::inner checks its inputs first and throws on a bad one, so a returned context has a
 * valid version, an index page and an icon of the right size. The policy is put together from the
 * script hashes in the asset table and from the configured cloud addresses, each cut down to its
 * origin by url_origin.
 */
#include "shell/context.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <vector>

#include "shell/cloud_settings.hpp"

namespace marlune::shell {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    // The first two parts must end at a dot, while the third takes all that is left.
    auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) return std::unexpected("invalid version " + std::string(text));
    std::string_view digits = rest.substr(0, end);
    // A lone "0" is valid, but a leading zero as in "1.02.0" is not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0'))
      return std::unexpected("invalid version " + std::string(text));
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
      return std::unexpected("invalid version " + std::string(text));
    rest = i < 2 ? rest.substr(end + 1) : std::string_view{};
  }
  return Version{parts[0], parts[1], parts[2]};
}

// Reduces an address to lower-case scheme, host and optional port, and gives nothing for one it
// cannot express. Example: with https, "Host:8443/v1?x" keeps "host:8443".
std::optional<std::string> url_origin(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  // Without a path, query or fragment find_first_not_of's counterpart finds nothing and returns
  // npos, and substr then takes the whole rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  std::string host;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(authority[i]);
    if (std::isalnum(c) || c == '.' || c == '-' || c == '[' || c == ']' || c == ':') {
      host += static_cast<char>(std::tolower(c));
    } else {
      return std::nullopt;  // a wildcard, user details or anything else
    }
  }
  // A port, when given, is all digits.
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
    auto port = std::string_view(host).substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  if (host.front() == ':' || host.front() == '.') return std::nullopt;
  return scheme + "://" + host;
}

// The result is one header-style string. An address without a usable origin is left out of it and
// raises no error.
std::string content_security_policy(const EmbeddedAssets& assets, std::span<const std::string_view> cloud_urls) {
  std::string script_src = "'self'";
  for (auto hash : assets.script_hashes) script_src += " " + std::string(hash);
  for (auto hash : assets.index_inline_hashes) script_src += " " + std::string(hash);
  // The page's own files come from 'self'; the command channel is a message
  // handler, which the policy does not govern, so no address stands for it.
  // Only the exact configured origins: no wildcard that would let a page
  // reach other tenants of the cloud provider.
  std::vector<std::string> connect, img;
  for (auto url : cloud_urls) {
    auto origin = url_origin(url);
    if (!origin) continue;
    // Several addresses on one host give one entry, and entries keep the order of their first
    // appearance.
    if (std::find(connect.begin(), connect.end(), *origin) == connect.end()) connect.push_back(*origin);
    // Images load over http or https, so ws and wss origins are listed for connections only.
    if ((origin->starts_with("http://") || origin->starts_with("https://")) &&
        std::find(img.begin(), img.end(), *origin) == img.end())
      img.push_back(*origin);
  }
  std::string img_src = "'self' data: blob:";
  for (const auto& o : img) img_src += " " + o;
  std::string connect_src = "'self'";
  for (const auto& o : connect) connect_src += " " + o;
  return "default-src 'self'; "
         "font-src 'self' data:; "
         "base-uri 'self'; "
         "frame-src 'none'; "
         "form-action 'self'; "
         "script-src " +
         script_src +
         "; "
         "style-src 'self' 'unsafe-inline'; "
         "object-src 'none'; "
         "img-src " +
         img_src +
         "; "
         "connect-src " +
         connect_src;
}

std::string content_security_policy(const EmbeddedAssets& assets) {
  return content_security_policy(assets, kCloudUrls);
}

namespace run {

AppContext inner(const EmbeddedAssets& assets) {
  auto version = parse_version("0.2.0");
  if (!version) throw std::runtime_error(version.error());
  if (find_asset(assets, kIndexPath) == nullptr) throw std::runtime_error("the asset table has no index.html");
  // 32 x 32 pixels of 4 bytes each make 4096 bytes.
  if (assets.icon_rgba.size() != std::size_t{kIconSide} * kIconSide * 4)
    throw std::runtime_error("the default icon is not 32 x 32 RGBA");

  AppContext ctx;
  ctx.product_name = "Marlune";
  ctx.version = *version;
  ctx.identifier = "com.marlune-sales";
  ctx.package_name = "Marlune";
  ctx.package_version = *version;
  ctx.window = WindowConfig{"main", "Marlune", std::string(kIndexPath), 1200, 800};
  ctx.content_security_policy = content_security_policy(assets);
  // The context borrows the table and the icon's pixels, so the assets must outlive it.
  ctx.assets = &assets;
  ctx.icon_rgba = assets.icon_rgba;
  return ctx;
}

}  // namespace run
}  // namespace marlune::shell
