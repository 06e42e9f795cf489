// What a command answers the page.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marlune::bridge {

// An answer is the command's JSON value or its error text. Objects keep the
// key order their writer gives, so the page sees records as they are written.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

}  // namespace marlune::bridge
