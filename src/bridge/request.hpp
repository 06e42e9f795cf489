// One request text from the page's channel or the command tool, read
// with its size and nesting checked first.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace marlune::bridge {

// One call as the page's channel and the command tool receive it:
// {"cmd": text, "args": value, "plugin": text (optional)}.
struct Request {
  std::string cmd;
  std::optional<std::string> plugin;
  nlohmann::json args;  // an empty object when the request has none
};

// Arrays and objects nested deeper than this are refused (the canonical
// JSON writer's own limit).
inline constexpr std::size_t kMaxRequestDepth = 128;
// Well above the largest call the front end makes (a catalogue of 20,000
// products written through the SQL bridge in one statement list).
inline constexpr std::size_t kMaxRequestBytes = 32u << 20;

// Reads one request text. Its size and nesting are checked on the text
// itself, before any tree is built, so a hostile text cannot exhaust the
// stack or the memory. Errors: "request too large: ...", "request nested
// too deeply: ...", or "invalid request: ...".
std::expected<Request, std::string> read_request(std::string_view text);

}  // namespace marlune::bridge
