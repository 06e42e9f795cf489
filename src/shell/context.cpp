#include "shell/context.hpp"

#include <charconv>
#include <stdexcept>

namespace marlune::shell {

std::string Version::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::expected<Version, std::string> parse_version(std::string_view text) {
  std::uint64_t parts[3] = {};
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    auto end = i < 2 ? rest.find('.') : rest.size();
    if (end == std::string_view::npos) return std::unexpected("invalid version " + std::string(text));
    std::string_view digits = rest.substr(0, end);
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0'))
      return std::unexpected("invalid version " + std::string(text));
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parts[i]);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
      return std::unexpected("invalid version " + std::string(text));
    rest = i < 2 ? rest.substr(end + 1) : std::string_view{};
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string content_security_policy(const EmbeddedAssets& assets) {
  const std::string cloud = std::string(kCloudDomain);
  std::string script_src = "'self'";
  for (auto hash : assets.script_hashes) script_src += " " + std::string(hash);
  for (auto hash : assets.index_inline_hashes) script_src += " " + std::string(hash);
  // The page's own files come from 'self'; the command channel is a message
  // handler, which the policy does not govern, so no address stands for it.
  return "default-src 'self'; "
         "font-src 'self' data:; "
         "base-uri 'self'; "
         "frame-src 'none'; "
         "form-action 'self'; "
         "script-src " + script_src + "; "
         "style-src 'self' 'unsafe-inline'; "
         "object-src 'none'; "
         "img-src 'self' data: blob: https://*." + cloud + "; "
         "connect-src 'self' https://*." + cloud + " wss://*." + cloud + " " + std::string(kProbeOrigin);
}

namespace run {

AppContext inner(const EmbeddedAssets& assets) {
  auto version = parse_version("0.2.0");
  if (!version) throw std::runtime_error(version.error());
  if (find_asset(assets, kIndexPath) == nullptr)
    throw std::runtime_error("the asset table has no index.html");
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
  ctx.assets = &assets;
  ctx.icon_rgba = assets.icon_rgba;
  return ctx;
}

}  // namespace run
}  // namespace marlune::shell
