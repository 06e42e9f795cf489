// The one reader of request texts, shared by the window's command channel
// and the command tool.
#include <fmt/format.h>

#include "bridge/request.hpp"
#include "fiscal_core/canon.hpp"

namespace marlune::bridge {

std::expected<Request, std::string> read_request(std::string_view text) {
  using nlohmann::json;
  // Exactly 33,554,432 bytes still pass, one more is refused. Coming first, this also bounds the
  // text the nesting scan has to walk.
  if (text.size() > kMaxRequestBytes)
    return std::unexpected(fmt::format("request too large: {} bytes, at most {}", text.size(), kMaxRequestBytes));
  if (!fiscal_core::canon::nesting_within(text, kMaxRequestDepth))
    return std::unexpected(fmt::format("request nested too deeply: more than {} levels", kMaxRequestDepth));
  // The false turns parse exceptions off: a text that is not JSON gives a discarded value, tested
  // next.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected(std::string("invalid request: expected {\"cmd\": text, \"args\": object}"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return std::unexpected(std::string("invalid request: expected {\"cmd\": text, \"args\": object}"));
  Request request;
  request.cmd = cmd->get<std::string>();
  if (auto plugin = message.find("plugin"); plugin != message.end()) {
    if (!plugin->is_string()) return std::unexpected(std::string("invalid request: \"plugin\" must be a text"));
    request.plugin = plugin->get<std::string>();
  }
  auto args = message.find("args");
  // Moved out, as message is not read again. The kind of args is not checked here: a null or an
  // array is passed on as it stands, and only a missing key becomes an empty object.
  request.args = args != message.end() ? std::move(*args) : json::object();
  return request;
}

}  // namespace marlune::bridge
